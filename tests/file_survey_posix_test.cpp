// The largest files and the kinds of files below a folder, against an independent walk
// (nftw with lstat) of generated trees: hard links counted once, sparse files at their
// allocation, names of any bytes, a folder the user cannot read, a file system mounted
// inside, and a chain deeper than the handles the walk keeps open.
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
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
#include "platform/FileSystem.h"
#include "tests/as_nobody.h"
#include "tests/temp_dir.h"

using namespace ambrel;
using ambrel::testing::TempDir;

namespace {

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
std::string OracleType(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  std::string e = name.substr(dot + 1);
  for (char& c : e)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return e;
}

Oracle* gOracle;
std::size_t gBase;
uint64_t gCluster;
std::set<std::pair<uint64_t, uint64_t>>* gLinked;

int Visit(const char* path, const struct stat* st, int kind, struct FTW*) {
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

Oracle Walk(const std::string& top, uint64_t cluster) {
  Oracle o;
  std::set<std::pair<uint64_t, uint64_t>> linked;
  gOracle = &o;
  gBase = top.size();
  gCluster = cluster;
  gLinked = &linked;
  nftw(top.c_str(), Visit, 64, FTW_PHYS | FTW_MOUNT);
  return o;
}

uint64_t ClusterOf(const std::string& path) {
  struct statvfs v;
  return statvfs(path.c_str(), &v) == 0 ? v.f_frsize : 4096;
}

SurveyResult Survey(const std::string& top, SurveyOptions options) {
  FileSystem& fs = DefaultFileSystem();
  uint64_t device = 0;
  const FolderHandle h = fs.OpenFolder(top, &device);
  if (h == kNoFolder) return SurveyResult{};
  options.cluster = ClusterOf(top);
  SurveyResult r = FileSurvey(fs).Run(h, true, device, options);
  fs.Close(h);
  return r;
}

// Empty when the survey agrees with the oracle, else what differs.
std::string Compare(const SurveyResult& r, const Oracle& o, std::size_t n, const std::string* onlyType = nullptr) {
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
  if (onlyType != nullptr) return "";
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

void Write(const std::string& path, uint64_t size) {
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  std::string data(size, 'x');
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(size));
  close(fd);
}

// A tree of random shape: sizes with many ties, extensions in mixed case, names of any
// bytes, hard links (sharing an extension) between folders, sparse files.
void Generate(const std::string& top, unsigned seed) {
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

}  // namespace

TEST(FileSurvey, AgreesWithAnIndependentWalkOfGeneratedTrees) {
  for (unsigned seed : {1u, 2u, 3u}) {
    TempDir dir;
    Generate(dir.path, seed);
    const Oracle o = Walk(dir.path, ClusterOf(dir.path));
    for (std::size_t n : {std::size_t{1}, std::size_t{25}, std::size_t{100}, std::size_t{1000}}) {
      SurveyOptions options;
      options.count = n;
      const SurveyResult r = Survey(dir.path, options);
      EXPECT_EQ(Compare(r, o, n), "") << "seed " << seed << ", " << n << " largest";
      EXPECT_EQ(r.unreadable, 0u);
      EXPECT_FALSE(r.cancelled);
    }
    // One kind's largest files.
    for (const std::string type : {"txt", "jpg", "", "\xff\xfe", "gz"}) {
      SurveyOptions options;
      options.count = 10;
      options.types = false;
      options.onlyType = true;
      options.type = type;
      EXPECT_EQ(Compare(Survey(dir.path, options), o, 10, &type), "") << "seed " << seed << " type " << type;
    }
    // A subfolder's own lists: paths relative to it.
    const Oracle sub = Walk(dir.path + "/d0", ClusterOf(dir.path));
    SurveyOptions options;
    options.count = 7;
    EXPECT_EQ(Compare(Survey(dir.path + "/d0", options), sub, 7), "") << "seed " << seed;
  }
}

TEST(FileSurvey, KindsFoldCaseAndKeepOtherBytes) {
  struct Case {
    const char* name;
    const char* kind;
  } cases[] = {
      {"a.TXT", "txt"},
      {"b", ""},
      {".bashrc", "bashrc"},
      {"x.tar.GZ", "gz"},
      {"end.", ""},
      {"Ä.ÄÖ", "äö"},
      {"f.\xff\x41",
       "\xff"
       "a"},
      {"g.ＴＸＴ", "ｔｘｔ"},
      {"h.ΣΑ", "σα"},
  };
  for (const Case& c : cases) EXPECT_EQ(FileTypeOf(c.name), c.kind) << c.name;
}

TEST(FileSurvey, FoldersTheUserCannotReadAreCountedAndLeftOut) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take another user";
  TempDir dir;
  Generate(dir.path, 7);
  ASSERT_EQ(mkdir((dir.path + "/closed").c_str(), 0755), 0);
  Write(dir.path + "/closed/huge.bin", 900000);
  ASSERT_EQ(chmod((dir.path + "/closed").c_str(), 0700), 0);
  chmod(dir.path.c_str(), 0755);
  const int status = ambrel::testing::AsNobody([&] {
    const Oracle o = Walk(dir.path, ClusterOf(dir.path));  // nftw cannot read it either
    if (o.files.count("closed/huge.bin")) return 3;
    SurveyOptions options;
    options.count = 50;
    const SurveyResult r = Survey(dir.path, options);
    if (!Compare(r, o, 50).empty()) return 1;
    return r.unreadable == 1 ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
}

TEST(FileSurvey, AnotherFileSystemMountedInsideIsNotEntered) {
  TempDir dir;
  Generate(dir.path, 4);
  const std::string mnt = dir.path + "/mnt";
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  Write(mnt + "/elsewhere.bin", 1500000);
  const Oracle o = Walk(dir.path, ClusterOf(dir.path));
  SurveyOptions options;
  options.count = 20;
  const SurveyResult r = Survey(dir.path, options);
  umount(mnt.c_str());
  EXPECT_EQ(o.files.count("mnt/elsewhere.bin"), 0u);
  EXPECT_EQ(Compare(r, o, 20), "");
  EXPECT_EQ(r.unreadable, 0u);
}

TEST(FileSurvey, AChainDeeperThanTheHandlesKeptIsWalkedWhole) {
  TempDir dir;
  std::string path = dir.path;
  for (int i = 0; i < 400; ++i) {
    path += "/n";
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    if (i % 50 == 49) {
      Write(path + "/deep" + std::to_string(i) + ".dat", 1000 + i);
      ASSERT_EQ(mkdir((path + "/side").c_str(), 0755), 0);  // visited after the deeper part
      Write(path + "/side/s" + std::to_string(i), 5000 + i);
    }
  }
  const Oracle o = Walk(dir.path, ClusterOf(dir.path));
  ASSERT_EQ(o.files.size(), 16u);
  SurveyOptions options;
  options.count = 16;
  const SurveyResult r = Survey(dir.path, options);
  EXPECT_EQ(Compare(r, o, 16), "");
  EXPECT_EQ(r.unreadable, 0u);
}

TEST(FileSurvey, ACancelledWalkSaysSo) {
  TempDir dir;
  Generate(dir.path, 5);
  std::atomic<bool> cancel{true};
  FileSystem& fs = DefaultFileSystem();
  uint64_t device = 0;
  const FolderHandle h = fs.OpenFolder(dir.path, &device);
  const SurveyResult r = FileSurvey(fs).Run(h, true, device, SurveyOptions{}, &cancel);
  fs.Close(h);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.unreadable, 0u);
}
