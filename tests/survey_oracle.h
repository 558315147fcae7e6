// The independent walk that the largest-files and file-kind answers are checked against
// (nftw with lstat), and the generated trees they are checked on: hard links between
// folders, sparse files, names of any bytes, extensions in mixed case.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/FileSurvey.h"

namespace ambrel::testing {

struct Seen {
  uint64_t size, occupied, inode;
};
struct Oracle {
  std::map<std::string, Seen> files;  // relative path -> figures, each file once (its first name met)
  std::map<std::string, Seen> names;  // every name of every file
  std::map<std::string, std::pair<uint64_t, uint64_t>> types;  // extension -> size, count
};

// The oracle's own reading of a kind: after the last dot, ASCII letters lowered (the
// generated extensions fold in ASCII alone).
inline std::string OracleType(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  std::string e = name.substr(dot + 1);
  for (char& c : e)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return e;
}

inline Oracle* gOracle;
inline std::size_t gBase;
inline uint64_t gCluster;
inline std::set<std::pair<uint64_t, uint64_t>>* gLinked;

inline int Visit(const char* path, const struct stat* st, int kind, struct FTW*) {
  if (kind != FTW_F && kind != FTW_SL) return 0;
  const std::string rel = std::string(path).substr(gBase + 1);
  const uint64_t size = static_cast<uint64_t>(st->st_size);
  const uint64_t blocks = static_cast<uint64_t>(st->st_blocks) * 512;
  const uint64_t occupied = blocks < size ? blocks : (size + gCluster - 1) / gCluster * gCluster;
  gOracle->names[rel] = Seen{size, occupied, st->st_ino};
  if (st->st_nlink > 1 && !gLinked->insert({st->st_dev, st->st_ino}).second) return 0;
  gOracle->files[rel] = Seen{size, occupied, st->st_ino};
  auto& t = gOracle->types[OracleType(rel.substr(rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/') + 1))];
  t.first += size;
  t.second += 1;
  return 0;
}

inline Oracle Walk(const std::string& top, uint64_t cluster) {
  Oracle o;
  std::set<std::pair<uint64_t, uint64_t>> linked;
  gOracle = &o;
  gBase = top.size();
  gCluster = cluster;
  gLinked = &linked;
  nftw(top.c_str(), Visit, 64, FTW_PHYS | FTW_MOUNT);
  return o;
}

inline uint64_t ClusterOf(const std::string& path) {
  struct statvfs v;
  return statvfs(path.c_str(), &v) == 0 ? v.f_frsize : 4096;
}

// Empty when the survey agrees with the oracle, else what differs; the kinds too unless
// onlyType is given or types is false.
inline std::string Compare(const SurveyResult& r, const Oracle& o, std::size_t n, const std::string* onlyType = nullptr,
                           bool types = true) {
  std::vector<uint64_t> want;
  for (const auto& [path, s] : o.files)
    if (onlyType == nullptr || OracleType(path.substr(path.rfind('/') + 1)) == *onlyType) want.push_back(s.size);
  std::sort(want.rbegin(), want.rend());
  if (want.size() > n) want.resize(n);
  std::vector<uint64_t> got;
  std::set<uint64_t> inodes;
  for (const SurveyFile& f : r.largest) {
    got.push_back(f.size);
    const std::string path = f.folder.empty() ? f.name : f.folder + "/" + f.name;
    auto it = o.names.find(path);  // a hard-linked file under any of its names
    if (it == o.names.end()) return "not a file of the walk: " + path;
    if (it->second.size != f.size || it->second.occupied != f.occupied)
      return "figures of " + path + ": " + std::to_string(f.size) + "/" + std::to_string(f.occupied) + " want " +
             std::to_string(it->second.size) + "/" + std::to_string(it->second.occupied);
    if (!inodes.insert(it->second.inode).second) return "listed twice: " + path;
  }
  if (got != want)
    return "largest sizes differ (" + std::to_string(got.size()) + " vs " + std::to_string(want.size()) + ")";
  if (onlyType != nullptr || !types) return "";
  if (r.types.size() != o.types.size()) return "type count " + std::to_string(r.types.size());
  for (const SurveyType& t : r.types) {
    auto it = o.types.find(t.extension);
    if (it == o.types.end()) return "unknown type ." + t.extension;
    if (it->second.first != t.size || it->second.second != t.files) return "totals of ." + t.extension;
  }
  if (r.files != o.files.size()) return "file count " + std::to_string(r.files);
  for (std::size_t i = 1; i < r.types.size(); ++i)
    if (r.types[i].size > r.types[i - 1].size) return "types not sorted by size";
  return "";
}

inline void Write(const std::string& path, uint64_t size) {
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  std::string data(size, 'x');
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(size));
  close(fd);
}

// A tree of random shape: sizes with many ties, extensions in mixed case, names of any
// bytes, hard links (sharing an extension) between folders, sparse files.
inline void Generate(const std::string& top, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> folders{top};
  for (int i = 0; i < 30; ++i) {
    const std::string parent = folders[rng() % folders.size()];
    std::string name = "d" + std::to_string(i);
    if (i % 7 == 3) name += "\xe3\x81\x82\x80";  // a kana and a stray byte
    folders.push_back(parent + "/" + name);
    ASSERT_EQ(mkdir(folders.back().c_str(), 0755), 0);
  }
  const char* exts[] = {".txt", ".TXT", ".Jpg", ".jpg", "", ".tar.gz", ".\xff\xfe", ".mp4", ".a"};
  std::vector<std::string> made;
  for (int i = 0; i < 300; ++i) {
    std::string name = "f" + std::to_string(i);
    if (i % 11 == 0) name = std::string("\x01\n\t\\ ") + name;  // control bytes
    if (i % 13 == 0) name = "." + name;                         // hidden: its kind is the rest
    name += exts[rng() % std::size(exts)];
    const std::string path = folders[rng() % folders.size()] + "/" + name;
    const uint64_t size = rng() % 4 == 0 ? (rng() % 8) * 1000 : rng() % 70000;  // ties among the first
    Write(path, size);
    made.push_back(path);
  }
  for (int i = 0; i < 20; ++i) {
    const std::string& from = made[rng() % made.size()];
    const std::string to =
        folders[rng() % folders.size()] + "/link" + std::to_string(i) +
        (from.rfind('.') != std::string::npos && from.rfind('.') > from.rfind('/') ? from.substr(from.rfind('.')) : "");
    ASSERT_EQ(link(from.c_str(), to.c_str()), 0);
  }
  for (int i = 0; i < 3; ++i) {
    const std::string path = folders[rng() % folders.size()] + "/sparse" + std::to_string(i) + ".img";
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_EQ(ftruncate(fd, (int64_t{1} << 30) + i), 0);
    ASSERT_EQ(pwrite(fd, "data", 4, 4096 * i), 4);
    close(fd);
  }
  ASSERT_EQ(symlink("/usr", (top + "/to-usr.lnk").c_str()), 0);  // a file of its own, never followed
}

}  // namespace ambrel::testing
