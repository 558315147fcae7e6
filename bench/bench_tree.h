// A deterministic benchmark tree: about 500,000 files in 50,000 folders of realistic
// shape (random depth, skewed file counts, mostly small files with a long tail of large
// ones, some hard links, symbolic links and sparse files), a wide folder of 100,000 files
// and a chain of 2,000 nested folders. The same seed gives the same tree. It is made as a
// copy makes one: each folder, then its files, then its subfolders, depth first, so that
// the file system lays folders, inodes and data out in that order. Files up to 16 KiB
// carry written data; larger ones up to dataLimit are allocated (fallocate: real blocks,
// quick to make), and above it either holes or, one in allocateEvery, allocated too.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ambrel_bench {

struct TreeShape {
  int folders = 48000;  // besides the wide folder and the chain
  int files = 400000;   // besides the wide folder's
  int wideFiles = 100000;
  int chainDepth = 2000;
  int hardLinks = 2000;
  int symlinks = 1000;
  int sparse = 20;
  // Files larger than this get their size without data (ftruncate: all holes, so they
  // count as sparse), which keeps very large trees within a small disk, except one in
  // allocateEvery of them (0: none), which is allocated whole: a sample that spreads
  // folders and inodes over the disk as real data does, within a disk's room.
  uint64_t dataLimit = ~uint64_t{0};
  int allocateEvery = 0;
};

// The medium tree of the benchmarks: about 500,000 files in 50,000 folders; files up to
// 16 KiB carry data, one in 8 of the larger ones is allocated (about 7 GB in all).
inline TreeShape MediumTreeShape() {
  TreeShape s;
  s.dataLimit = 16384;
  s.allocateEvery = 8;
  return s;
}

// The 2 M-file tree: about 2,000,000 files in 190,000 folders; files up to 16 KiB carry
// data, one in 32 of the larger ones is allocated (about 13 GB in all).
inline TreeShape LargeTreeShape() {
  TreeShape s;
  s.folders = 190000;
  s.files = 1900000;
  s.hardLinks = 8000;
  s.symlinks = 4000;
  s.dataLimit = 16384;
  s.allocateEvery = 32;
  return s;
}

// Joins texts by appending (GCC 12 warns falsely about "literal" + std::string at -O3).
template <class... T>
std::string Cat(const T&... parts) {
  std::string s;
  (s.append(parts), ...);
  return s;
}

class SplitMix {
 public:
  explicit SplitMix(uint64_t seed) : s_(seed) {}
  uint64_t Next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t Below(uint64_t n) { return n ? Next() % n : 0; }

 private:
  uint64_t s_;
};

inline uint64_t FileSize(SplitMix& r) {
  uint64_t k = r.Below(1000);
  if (k < 40) return 0;                       // 4% empty
  if (k < 650) return 1 + r.Below(4096);      // small
  if (k < 930) return 4096 + r.Below(60000);  // medium
  if (k < 995) return 65536 + r.Below(1 << 20);
  return (1u << 20) + r.Below(uint64_t{24} << 20);  // 0.5% large
}

inline bool MakeFile(int dirfd, const char* name, uint64_t size, std::vector<char>& buf,
                     uint64_t dataLimit = ~uint64_t{0}, bool sampled = false) {
  int fd = openat(dirfd, name, O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  if (size > dataLimit && !sampled) {
    ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
  } else if (size <= 16384) {
    if (buf.size() < size) buf.assign(size, 'a');
    ok = write(fd, buf.data(), size) == static_cast<ssize_t>(size);
  } else {
    ok = posix_fallocate(fd, 0, static_cast<off_t>(size)) == 0;
  }
  close(fd);
  return ok;
}

inline std::string FolderName(SplitMix& r, int i) {
  static const char* const kWords[] = {"src",          "docs", "images", "cache", "lib",         "build",
                                       "test",         "data", "写真",   "Music", "backup 2019", ".config",
                                       "node_modules", "v1.2", "資料",   "tmp",   "include",     "assets"};
  std::string n = kWords[r.Below(sizeof kWords / sizeof *kWords)];
  n.append("_").append(std::to_string(i));
  return n;
}

inline std::string FileName(SplitMix& r, int i) {
  static const char* const kExt[] = {".txt", ".jpg", ".png", ".zip", ".mp3", ".pdf", ".html", ".exe",
                                     ".o",   ".h",   ".cpp", "",     ".gz",  ".JPG", ".doc",  ".json"};
  return Cat(std::string("f"), std::to_string(i), std::string(kExt[r.Below(sizeof kExt / sizeof *kExt)]));
}

// The text of a tree's marker: how it was made.
inline std::string ShapeText(const TreeShape& s) {
  return Cat(std::string("copy order; folders "), std::to_string(s.folders), std::string(", files "),
             std::to_string(s.files), std::string(", wide "), std::to_string(s.wideFiles), std::string(", chain "),
             std::to_string(s.chainDepth), std::string(", hard links "), std::to_string(s.hardLinks),
             std::string(", symbolic links "), std::to_string(s.symlinks), std::string(", sparse "),
             std::to_string(s.sparse), std::string(", data up to "), std::to_string(s.dataLimit),
             std::string(", one in "), std::to_string(s.allocateEvery), std::string(" above\n"));
}

// Builds the tree under dir (which must not exist or be empty) unless dir/.complete
// says it was built with this shape (or is an empty marker of before). Returns false on
// a failure, and for a tree made otherwise (which it leaves as it is). Prints progress.
inline bool EnsureTree(const std::string& dir, const TreeShape& shape = TreeShape()) {
  std::string marker = dir + "/.complete";
  if (access(marker.c_str(), F_OK) == 0) {
    std::string text(4096, '\0');
    int fd = open(marker.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd < 0 ? -1 : read(fd, text.data(), text.size());
    if (fd >= 0) close(fd);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (text == ShapeText(shape)) return true;
    if (text.empty()) {  // made before markers said how: used as it is
      std::fprintf(stderr, "%s: a tree made before its shape was noted, used as it is\n", dir.c_str());
      return true;
    }
    if (text.back() == '\n') text.pop_back();
    std::fprintf(stderr, "%s holds a tree made otherwise (%s): remove it to make it anew\n", dir.c_str(), text.c_str());
    return false;
  }
  std::fprintf(stderr, "building the benchmark tree in %s ...\n", dir.c_str());
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  SplitMix r(20261216);
  std::vector<char> buf;
  // Folders: each new folder goes below a random earlier one, favouring recent ones so
  // that depth varies like real trees (a few deep branches, many shallow ones).
  std::vector<std::string> paths = {dir + "/tree"};
  std::vector<std::size_t> parents = {0};
  if (mkdir(paths[0].c_str(), 0755) != 0 && errno != EEXIST) return false;
  for (int i = 1; i < shape.folders; ++i) {
    std::size_t n = paths.size();
    std::size_t parent = r.Below(4) == 0 ? r.Below(n) : n - 1 - r.Below(std::min<std::size_t>(n, 64));
    if (paths[parent].size() > 3000) parent = 0;
    paths.push_back(Cat(paths[parent], std::string("/"), FolderName(r, i)));
    parents.push_back(parent);
  }
  // Files: counts skewed towards a minority of folders; names and sizes drawn in the
  // order of the folders, made later in the order of a copy.
  std::vector<int> counts(paths.size(), 0);
  for (int i = 0; i < shape.files; ++i) {
    std::size_t a = r.Below(paths.size()), b = r.Below(paths.size());
    ++counts[r.Below(3) == 0 ? a : std::min(a, b)];
  }
  struct Planned {
    std::string name;
    uint64_t size;
  };
  std::vector<std::vector<Planned>> files(paths.size());
  int made = 0;
  for (std::size_t f = 0; f < paths.size(); ++f)
    for (int k = 0; k < counts[f]; ++k, ++made) {
      std::string name = FileName(r, made);
      files[f].push_back(Planned{std::move(name), FileSize(r)});
    }
  // Depth first from the top: a folder, its files, then its subfolders in the order they
  // were made.
  std::vector<std::vector<std::size_t>> kids(paths.size());
  for (std::size_t f = 1; f < paths.size(); ++f) kids[parents[f]].push_back(f);
  std::vector<std::size_t> todo = {0};
  uint64_t large = 0;
  while (!todo.empty()) {
    const std::size_t f = todo.back();
    todo.pop_back();
    if (f != 0 && mkdir(paths[f].c_str(), 0755) != 0) return false;
    int dfd = open(paths[f].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return false;
    for (const Planned& p : files[f]) {
      const bool sampled = p.size > shape.dataLimit && shape.allocateEvery > 0 && large++ % shape.allocateEvery == 0;
      if (!MakeFile(dfd, p.name.c_str(), p.size, buf, shape.dataLimit, sampled)) return false;
    }
    close(dfd);
    std::vector<Planned>().swap(files[f]);
    for (auto k = kids[f].rbegin(); k != kids[f].rend(); ++k) todo.push_back(*k);
  }
  // Hard links, symbolic links and sparse files between random folders.
  for (int i = 0; i < shape.hardLinks; ++i) {
    std::string target = Cat(paths[r.Below(paths.size())], std::string("/hl_src"), std::to_string(i));
    int dfd = open(target.substr(0, target.rfind('/')).c_str(), O_RDONLY | O_DIRECTORY);
    MakeFile(dfd, Cat(std::string("hl_src"), std::to_string(i)).c_str(), FileSize(r), buf, shape.dataLimit);
    close(dfd);
    std::string other = Cat(paths[r.Below(paths.size())], std::string("/hl_"), std::to_string(i));
    if (link(target.c_str(), other.c_str()) != 0) return false;
  }
  for (int i = 0; i < shape.symlinks; ++i) {
    std::string at = Cat(paths[r.Below(paths.size())], std::string("/ln_"), std::to_string(i));
    std::string to = i % 3 == 0 ? paths[r.Below(paths.size())] : (i % 3 == 1 ? "." : "no/such/target");
    if (symlink(to.c_str(), at.c_str()) != 0) return false;
  }
  for (int i = 0; i < shape.sparse; ++i) {
    std::string at = Cat(paths[r.Below(paths.size())], std::string("/sparse_"), std::to_string(i), std::string(".img"));
    int fd = open(at.c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(1 + r.Below(uint64_t{4} << 30))) != 0) return false;
    if (pwrite(fd, "x", 1, 12345) != 1) return false;
    close(fd);
  }
  // The wide folder.
  std::string wide = dir + "/tree/wide";
  if (mkdir(wide.c_str(), 0755) != 0) return false;
  int wfd = open(wide.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < shape.wideFiles; ++i)
    if (!MakeFile(wfd, Cat(std::string("w"), std::to_string(i), std::string(".dat")).c_str(), r.Below(3000), buf,
                  shape.dataLimit))
      return false;
  close(wfd);
  // The chain, built relative to each level (its full path is longer than PATH_MAX).
  int cfd = open((dir + "/tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (mkdirat(cfd, "chain", 0755) != 0) return false;
  int next = openat(cfd, "chain", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  close(cfd);
  cfd = next;
  for (int i = 0; i < shape.chainDepth - 1 && cfd >= 0; ++i) {
    if (mkdirat(cfd, "c", 0755) != 0) return false;
    if (i % 100 == 0) MakeFile(cfd, "level.txt", 100, buf);
    next = openat(cfd, "c", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(cfd);
    cfd = next;
  }
  if (cfd < 0) return false;
  MakeFile(cfd, "bottom.txt", 1, buf);
  close(cfd);
  int m = open(marker.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  if (m < 0) return false;
  const std::string text = ShapeText(shape);
  const bool written = write(m, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(m);
  return written;
}

}  // namespace ambrel_bench
