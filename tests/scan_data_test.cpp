#include "core/scan_data.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/ContentHash.h"
#include "core/HardLinkTable.h"
#include "core/SearchDir.h"
#include "platform/FileIO.h"
#include "platform/posix/PosixFileSystem.h"
#include "settings/settings.h"
#include "tests/FakeFileSystem.h"
#include "tests/file_test_util.h"
#include "tests/temp_dir.h"
#include "tests/tree_builder.h"
#include "view/drives.h"

using namespace ambrel;
using ambrel::testing::GonePid;
using ambrel::testing::RunWithDeadline;
using ambrel::testing::SetAge;
using ambrel::testing::TempDir;

namespace {

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

uint32_t U32(const std::vector<uint8_t>& b, std::size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void PutU32(std::vector<uint8_t>& b, std::size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Appends a read folder below parent with own files and size, carrying totals upward as
// the scanner does; shares and dates vary with the name so that every field is checked.
NodeRef AddFolder(FolderTree& t, NodeRef parent, const std::string& name, int files, uint64_t size, bool read = true) {
  NodeRef r = AppendReadFolder(t, parent, name, kAttrDirectory | (name.size() & 3),
                               PackFields(2020, 1 + name.size() % 12, 3, 4, 5),
                               PackFields(2024, 6, 7, 8, static_cast<int>(name.size() % 60)), files, size, size * 2,
                               read ? kNodeUnlisted | kNodeIncomplete : 0);
  EXPECT_NE(r, kNullNode);
  FolderNode n = t.node(r);
  for (int i = 0; i < kCategoryCount; ++i) n.setShare(i, static_cast<uint16_t>((size + i * 977) % 8000));
  return r;
}

// A tree of about `count` folders over many blocks: breadth first, the children of each
// folder appended together, names of varying length (Japanese ones included).
void BuildTree(FolderTree& t, int count, const std::string& root = "/") {
  ASSERT_TRUE(t.CreateRoot(root));
  t.node(t.root).clear(kNodeUnlisted);
  std::vector<NodeRef> queue{t.root};
  int made = 0;
  for (std::size_t q = 0; q < queue.size() && made < count; ++q) {
    int kids = 1 + static_cast<int>(queue[q] % 7);
    for (int k = 0; k < kids && made < count; ++k, ++made) {
      std::string name = "d" + std::to_string(made) + std::string(static_cast<std::size_t>(made % 23), 'x');
      if (made % 5 == 0) name += "日本語";
      queue.push_back(AddFolder(t, queue[q], name, made % 13, static_cast<uint64_t>(made) * 100003, made % 9 != 0));
    }
  }
}

// Records in storage order, removed ones skipped: what a save writes.
std::vector<NodeRef> StorageOrder(const FolderTree& t) {
  std::vector<NodeRef> seen;
  NodeRef r = t.root;
  for (uint32_t i = 0; i < t.nodeCount; ++i) {
    while (t.node(r).has(kNodeRemoved)) r = t.node(r).next();
    seen.push_back(r);
    r = t.node(r).next();
  }
  return seen;
}

// Every field of every record, by position in storage order; references by position.
void ExpectSameTrees(const FolderTree& a, const FolderTree& b) {
  ASSERT_EQ(a.nodeCount, b.nodeCount);
  std::vector<NodeRef> ra = StorageOrder(a), rb = StorageOrder(b);
  std::map<NodeRef, std::size_t> ia, ib;
  for (std::size_t i = 0; i < ra.size(); ++i) ia[ra[i]] = i, ib[rb[i]] = i;
  auto index = [](std::map<NodeRef, std::size_t>& m, NodeRef r) -> long {
    return r == kNullNode ? -1 : static_cast<long>(m.at(r));
  };
  for (std::size_t i = 0; i < ra.size(); ++i) {
    FolderNode x = a.node(ra[i]), y = b.node(rb[i]);
    SCOPED_TRACE(x.name());
    EXPECT_STREQ(x.name(), y.name());
    EXPECT_EQ(index(ia, x.firstChild()), index(ib, y.firstChild()));
    EXPECT_EQ(index(ia, x.parent()), index(ib, y.parent()));
    for (int s = 0; s < kCategoryCount; ++s) EXPECT_EQ(x.share(s), y.share(s));
    EXPECT_EQ(x.directFolders(), y.directFolders());
    EXPECT_EQ(x.directFiles(), y.directFiles());
    EXPECT_EQ(x.totalFolders(), y.totalFolders());
    EXPECT_EQ(x.totalFiles(), y.totalFiles());
    EXPECT_EQ(x.created(), y.created());
    EXPECT_EQ(x.modified(), y.modified());
    EXPECT_EQ(x.size(), y.size());
    EXPECT_EQ(x.occupied(), y.occupied());
    EXPECT_EQ(x.flags(), y.flags());
  }
}

NodeRef Find(FolderTree& t, const std::string& rel) {
  NodeRef saved = t.currentFolder;
  NodeRef r = t.FindPath(t.node(t.root).name() + rel);
  t.currentFolder = saved;
  return r;
}

std::vector<uint8_t> Image(const FolderTree& t) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(FormatScanData(t, out));
  return out;
}

ScanDataLoadResult Adopt(FolderTree& t, const std::vector<uint8_t>& bytes, std::string_view root = "/") {
  std::unique_ptr<uint8_t[]> img(new uint8_t[bytes.size() + 1]);
  std::memcpy(img.get(), bytes.data(), bytes.size());
  return AdoptScanImage(t, std::move(img), bytes.size(), root);
}

}  // namespace

TEST(ScanData, RootOnlyTreeIsSeventyBytes) {
  TempDir dir;
  FolderTree t;
  ASSERT_TRUE(t.CreateRoot("/"));
  ASSERT_TRUE(SaveScanData(t, dir.path, "/"));
  std::vector<uint8_t> b = ReadBytes(dir.file("Drive_-.dat"));
  ASSERT_EQ(b.size(), 70u);  // 4 + 64 + "/" + NUL
  EXPECT_EQ(U32(b, 0), 1u);
  EXPECT_EQ(U32(b, 4 + node_off::firstChild), 0u);
  EXPECT_EQ(U32(b, 4 + node_off::next), 4u);
  EXPECT_EQ(U32(b, 4 + node_off::parent), 0u);
  EXPECT_EQ(U32(b, 4 + node_off::flags), 0x30010u);
  EXPECT_EQ(b[68], '/');
  EXPECT_EQ(b[69], 0);
  // Nothing else in the folder but the hard links beside it: the temporary files were
  // renamed.
  EXPECT_EQ(std::system(("test $(ls -A '" + dir.path + "' | wc -l) -eq 2").c_str()), 0);
  EXPECT_EQ(access(dir.file("Drive_-.dat.links").c_str(), F_OK), 0);

  Settings s;
  s.ProgramDir = dir.path;
  FolderTree u;
  ASSERT_EQ(LoadScanData(u, s.ProgramDir, "/"), ScanDataLoad::Loaded);
  EXPECT_EQ(u.nodeCount, 1u);
  EXPECT_STREQ(u.node(u.root).name(), "/");
  EXPECT_EQ(u.currentFolder, u.root);
  // The first append after a load takes a new block.
  NodeRef c = u.AppendFolder("a", kAttrDirectory, 0, 0);
  EXPECT_GE(c, static_cast<NodeRef>(FolderTree::kPageSize));
}

TEST(ScanData, OffsetsOfASmallTree) {
  FolderTree t;
  BuildTree(t, 3);
  std::vector<uint8_t> b = Image(t);
  // Root at 4 ("/"), its children at 70, 70 + 65 + len...
  EXPECT_EQ(U32(b, 0), 4u);
  EXPECT_EQ(U32(b, 4 + node_off::firstChild), 70u);
  EXPECT_EQ(U32(b, 70 + node_off::parent), 4u);
  EXPECT_EQ(U32(b, 70 + node_off::next), 70u);
  std::size_t second = 70 + 65 + std::strlen(reinterpret_cast<const char*>(b.data() + 70 + 64));
  EXPECT_EQ(U32(b, second + node_off::next), second);
  EXPECT_EQ(U32(b, second + node_off::parent), 4u);
}

TEST(ScanData, SaveAndLoadKeepEveryField) {
  TempDir dir;
  FolderTree t;
  BuildTree(t, 20000);  // many blocks
  ASSERT_GT(t.BytesHeld(), 4 * kNodeBlockSize);
  ASSERT_TRUE(SaveScanData(t, dir.path, "/"));
  std::vector<uint8_t> first = ReadBytes(dir.file("Drive_-.dat"));
  Settings s;
  s.ProgramDir = dir.path;
  FolderTree u;
  ASSERT_EQ(LoadScanData(u, s.ProgramDir, "/"), ScanDataLoad::Loaded);
  ExpectSameTrees(t, u);
  // The saved tree is untouched by saving.
  EXPECT_EQ(Image(t), first);
  // Saving the loaded tree gives the same bytes; paths and lookups work on it.
  EXPECT_EQ(Image(u), first);
  NodeRef last = u.lastNode;
  std::string path = u.PathOf(last);
  EXPECT_EQ(u.FindPath(path), last);
  // A loaded tree grows: appended folders go into new blocks and save again.
  NodeRef a = AddFolder(u, last, "new", 1, 5);
  AddFolder(u, a, "newer", 2, 7);
  FolderTree v;
  ASSERT_EQ(Adopt(v, Image(u)), ScanDataLoad::Loaded);
  ExpectSameTrees(u, v);
  EXPECT_EQ(v.FindPath(path + "/new/newer"), v.lastNode);
}

TEST(ScanData, RemovedSubtreeIsNotSaved) {
  // The children of each folder appended together, as a scan does.
  FolderTree t;
  ASSERT_TRUE(t.CreateRoot("/"));
  std::vector<NodeRef> top;
  for (int i = 0; i < 5; ++i) top.push_back(AddFolder(t, t.root, "a" + std::to_string(i), i, 100 * i));
  NodeRef x = AddFolder(t, t.root, "gone", 3, 1000);
  AddFolder(t, t.root, "kept", 1, 1);
  for (int i = 0; i < 3; ++i) AddFolder(t, top[1], "b" + std::to_string(i), 2, 7);
  NodeRef y = AddFolder(t, x, "g1", 10, 10);
  for (int i = 0; i < 4; ++i) AddFolder(t, x, "g" + std::to_string(i + 2), 10, 10);
  for (int i = 0; i < 4; ++i) AddFolder(t, top[3], "c" + std::to_string(i), 2, 7);
  for (int i = 0; i < 5; ++i) AddFolder(t, y, "h" + std::to_string(i), 10, 10);
  for (int i = 0; i < 2; ++i) AddFolder(t, top[4], "e" + std::to_string(i), 2, 7);
  ASSERT_EQ(t.node(x).totalFolders(), 10);
  uint32_t before = t.nodeCount;
  std::vector<uint8_t> full = Image(t);
  t.RemoveSubtree(x, true);
  EXPECT_EQ(t.nodeCount, before - 11);
  std::vector<uint8_t> cut = Image(t);
  EXPECT_EQ(U32(cut, 0), U32(full, 0) - 11);
  std::string text(cut.begin(), cut.end());
  EXPECT_EQ(text.find("gone"), std::string::npos);
  EXPECT_EQ(text.find(std::string("h4\0", 3)), std::string::npos);
  FolderTree u;
  ASSERT_EQ(Adopt(u, cut), ScanDataLoad::Loaded);
  ExpectSameTrees(t, u);
  EXPECT_EQ(u.node(u.root).totalFolders(), static_cast<int32_t>(u.nodeCount) - 1);
  EXPECT_EQ(u.node(u.root).size(), t.node(t.root).size());
  EXPECT_EQ(u.node(u.root).totalFiles(), t.node(t.root).totalFiles());

  // Removing the last records of the chain, then appending into a new block.
  FolderTree w;
  ASSERT_TRUE(w.CreateRoot("/"));
  AddFolder(w, w.root, "head", 0, 0);
  NodeRef tail = AddFolder(w, w.root, "tail", 0, 0);
  AddFolder(w, tail, "t1", 0, 0);
  AddFolder(w, tail, "t2", 0, 0);
  w.RemoveSubtree(tail, true);
  ASSERT_EQ(Adopt(u, Image(w)), ScanDataLoad::Loaded);
  ExpectSameTrees(w, u);
}

TEST(ScanData, UnfinishedMarksSurvive) {
  FolderTree t;
  BuildTree(t, 500);
  t.ResetForRescan(t.node(t.lastNode).parent());
  std::vector<uint8_t> b = Image(t);
  FolderTree u;
  ASSERT_EQ(Adopt(u, b), ScanDataLoad::Loaded);
  ExpectSameTrees(t, u);
  EXPECT_TRUE(u.node(u.root).has(kNodeIncomplete));
  int unlisted = 0;
  for (NodeRef r : StorageOrder(u)) unlisted += u.node(r).has(kNodeUnlisted);
  EXPECT_GT(unlisted, 1);
}

TEST(ScanData, AgeInDayUnits) {
  constexpr int64_t kUnit = int64_t{201} << 32;  // 100-ns units
  const int64_t now = CurrentFileTime();
  EXPECT_EQ(ScanDataAgeDays(now, now), 0);
  EXPECT_EQ(ScanDataAgeDays(now - 7 * kUnit, now), 7);
  EXPECT_EQ(ScanDataAgeDays(now - 8 * kUnit, now), 8);
  EXPECT_EQ(ScanDataAgeDays(now - 8 * kUnit + (int64_t{1} << 32), now), 7);
  EXPECT_EQ(ScanDataAgeDays(now + 3 * kUnit, now), -3);  // a file from the future
  EXPECT_EQ(ScanDataAgeDays(now - kUnit / 2, now), 0);

  TempDir dir;
  FolderTree t;
  ASSERT_TRUE(t.CreateRoot("/"));
  ASSERT_TRUE(SaveScanData(t, dir.path, "/"));
  Settings s;
  s.ProgramDir = dir.path;
  s.OldCheck = 1;
  s.OpenDate = 7;
  std::string file = dir.file("Drive_-.dat");
  auto setAge = [&](double units) {
    double seconds = units * 201.0 * 4294967296.0 / 1e7;
    struct timespec ts[2];
    clock_gettime(CLOCK_REALTIME, &ts[0]);
    ts[0].tv_sec -= static_cast<time_t>(seconds);
    ts[1] = ts[0];
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), ts, 0), 0);
  };
  FolderTree u;
  setAge(7.5);
  EXPECT_EQ(LoadScanData(u, s.ProgramDir, "/", SavedTreeAgeLimit(s)), ScanDataLoad::Loaded);
  setAge(8.5);
  const ScanDataLoadResult old = LoadScanData(u, s.ProgramDir, "/", SavedTreeAgeLimit(s));
  EXPECT_EQ(old.code, ScanDataLoad::TooOld);
  EXPECT_EQ(old.reason, "'" + file + "' is 8 days old, more than 7");
  EXPECT_FALSE(u.HasTree());
  s.OldCheck = 0;
  EXPECT_EQ(LoadScanData(u, s.ProgramDir, "/", SavedTreeAgeLimit(s)), ScanDataLoad::Loaded);
}

TEST(ScanData, MissingFileLeavesNoTree) {
  TempDir dir;
  Settings s;
  s.ProgramDir = dir.path;
  FolderTree t;
  BuildTree(t, 10);
  EXPECT_EQ(LoadScanData(t, s.ProgramDir, "/media/usb/"), ScanDataLoad::Missing);
  EXPECT_FALSE(t.HasTree());
  EXPECT_EQ(t.nodeCount, 0u);
}

// A named pipe or a folder under the file's name: the load returns at once, as if there
// were no file, with one line that says why; a plain missing file says nothing.
TEST(ScanData, WhatIsNoRegularFileCountsAsMissingWithANotice) {
  TempDir dir;
  Settings s;
  s.ProgramDir = dir.path;
  const std::string file = dir.file("Drive_-.dat");
  struct Case {
    const char* what;
    int (*make)(const char* path);
    std::string notice;
  };
  const Case cases[] = {
      {"nothing", [](const char*) { return 0; }, ""},
      {"named pipe", [](const char* p) { return mkfifo(p, 0644); },
       "'" + file + "' is a named pipe, not a regular file; no saved tree is loaded from it"},
      {"folder", [](const char* p) { return mkdir(p, 0755); },
       "'" + file + "' is a folder, not a regular file; no saved tree is loaded from it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::system(("rm -rf '" + file + "'").c_str());
    ASSERT_EQ(c.make(file.c_str()), 0);
    FolderTree t;
    BuildTree(t, 10);
    std::string notice = "stale";
    const ScanDataLoad r =
        RunWithDeadline([&] { return LoadScanData(t, s.ProgramDir, "/", std::nullopt, &notice).code; }, {file});
    EXPECT_EQ(r, ScanDataLoad::Missing);
    EXPECT_FALSE(t.HasTree());
    EXPECT_EQ(notice, c.notice);
  }
}

TEST(ScanData, SaveRemovesStaleTemporariesOfScanDataOnly) {
  TempDir dir;
  const std::string gone = std::to_string(GonePid()), own = std::to_string(getpid());
  const std::vector<std::string> stale = {"Drive_-.dat.tmp." + gone + ".0", "Drive_home.dat.tmp." + gone + ".4",
                                          "Drive_-.dat.links.tmp." + gone + ".1"};
  const std::vector<std::string> kept = {"Drive_-.dat.tmp." + own + ".0", "Ambrel.ini.tmp." + gone + ".0"};
  for (const std::string& name : stale) WriteBytes(dir.file(name), {1});
  for (const std::string& name : kept) WriteBytes(dir.file(name), {1});
  for (const std::string& name : stale) SetAge(dir.file(name), 3600);
  for (const std::string& name : kept) SetAge(dir.file(name), 3600);
  FolderTree t;
  BuildTree(t, 10);
  ASSERT_TRUE(SaveScanData(t, dir.path, "/"));
  for (const std::string& name : stale) EXPECT_NE(access(dir.file(name).c_str(), F_OK), 0) << name;
  for (const std::string& name : kept) EXPECT_EQ(access(dir.file(name).c_str(), F_OK), 0) << name;
  // The exit without SaveData clears them too.
  WriteBytes(dir.file(stale[0]), {1});
  SetAge(dir.file(stale[0]), 3600);
  EXPECT_EQ(DeleteAllScanData(dir.path), 2);  // Drive_-.dat and the temporary
  EXPECT_NE(access(dir.file(stale[0]).c_str(), F_OK), 0);
  EXPECT_EQ(access(dir.file(kept[0]).c_str(), F_OK), 0);
}

TEST(ScanData, MalformedFilesAreRejected) {
  FolderTree t;
  BuildTree(t, 30);
  const std::vector<uint8_t> good = Image(t);
  const std::size_t root = 4, first = 70;  // the root "/" and its first child
  const std::size_t second = first + 65 + std::strlen(reinterpret_cast<const char*>(good.data() + first + 64));
  const uint32_t n = U32(good, 0);
  std::size_t last = 4;
  for (uint32_t i = 1; i < n; ++i) last += 65 + std::strlen(reinterpret_cast<const char*>(good.data() + last + 64));
  ASSERT_EQ(U32(good, last + node_off::firstChild), 0u);
  const auto At = [](std::size_t offset) { return "the record at offset " + std::to_string(offset); };
  const auto Ends = [](uint32_t record, std::size_t offset) {
    return "the file ends inside record " + std::to_string(record) + " of " + std::to_string(record) + " at offset " +
           std::to_string(offset);
  };
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> spoil;
    std::string reason;  // what the result names
  };
  const Case cases[] = {
      {"shorter than a count and a record", [](auto& b) { b.resize(68); },
       "the file is 68 bytes long, outside 69 to 4294967295"},
      {"count 0", [](auto& b) { PutU32(b, 0, 0); }, "the record count is 0"},
      {"count larger than the records", [&](auto& b) { PutU32(b, 0, n + 1); }, Ends(n + 1, good.size())},
      {"count far larger than the data could hold", [](auto& b) { PutU32(b, 0, 0xFFFFFFFFu); },
       "the record count 4294967295 is more than " + std::to_string(good.size()) + " bytes can hold"},
      {"file ends inside a header", [](auto& b) { b.resize(b.size() - 40); }, Ends(n, last)},
      {"file ends inside the last name", [](auto& b) { b.resize(b.size() - 1); }, Ends(n, last)},
      {"a header past the end",
       [&](auto& b) {
         b.resize(b.size() - 20);
         PutU32(b, 0, n);
       },
       Ends(n, last)},
      {"name without NUL", [](auto& b) { b.back() = 'z'; }, Ends(n, last)},
      {"firstChild inside a record", [&](auto& b) { PutU32(b, root + node_off::firstChild, first + 8); },
       At(first) + " is not where its parent's first child is named"},
      {"firstChild past the end", [&](auto& b) { PutU32(b, root + node_off::firstChild, 0x7FFFFFF0u); },
       At(first) + " is not where its parent's first child is named"},
      {"firstChild a record that is not its child", [&](auto& b) { PutU32(b, root + node_off::firstChild, last); },
       At(first) + " is not where its parent's first child is named"},
      {"parent inside a record", [&](auto& b) { PutU32(b, second + node_off::parent, root + 1); },
       At(second) + " names a parent that is no record"},
      {"parent past the end", [&](auto& b) { PutU32(b, second + node_off::parent, 0xFFFFFF00u); },
       At(second) + " names a parent at or after it"},
      {"parent stored after the child", [&](auto& b) { PutU32(b, first + node_off::parent, second); },
       At(first) + " names a parent at or after it"},
      {"a folder that is not the root without parent", [&](auto& b) { PutU32(b, second + node_off::parent, 0); },
       At(second) + " names no parent"},
      {"root with a parent", [&](auto& b) { PutU32(b, root + node_off::parent, root); },
       "the root record names a parent or has no name"},
      {"removed flag", [&](auto& b) { PutU32(b, first + node_off::flags, 0x40010); },
       At(first) + " has flags no saved tree holds"},
      {"unknown high flag bits", [&](auto& b) { PutU32(b, first + node_off::flags, 0x80010); },
       At(first) + " has flags no saved tree holds"},
      {"directFolders larger than the children", [&](auto& b) { PutU32(b, root + node_off::directFolders, 99); },
       At(root) + " holds folder counts out of range"},
      {"children without firstChild", [&](auto& b) { PutU32(b, root + node_off::firstChild, 0); },
       At(root) + " counts folders but names no first child"},
      {"directFolders without children", [&](auto& b) { PutU32(b, last + node_off::directFolders, 1); },
       At(last) + " counts folders but names no first child"},
      {"negative file count", [&](auto& b) { PutU32(b, second + node_off::directFiles, 0xFFFFFFFFu); },
       At(second) + " holds file counts out of range"},
      {"total files below direct files",
       [&](auto& b) {
         PutU32(b, second + node_off::totalFiles, 0);
         PutU32(b, second + node_off::directFiles, 5);
       },
       At(second) + " holds file counts out of range"},
      {"file count beyond the limit", [&](auto& b) { PutU32(b, root + node_off::totalFiles, 0x7FFFFFFFu); },
       At(root) + " holds file counts out of range"},
      {"folder count not below the records", [&](auto& b) { PutU32(b, root + node_off::totalFolders, n); },
       At(root) + " holds folder counts out of range"},
      {"folder count below direct folders", [&](auto& b) { PutU32(b, root + node_off::totalFolders, 0); },
       At(root) + " holds folder counts out of range"},
      {"another volume's root", [](auto& b) { b[68] = 'x'; }, "the root is 'x', not '/'"},
  };
  ASSERT_EQ(Adopt(t, good), ScanDataLoad::Loaded);
  for (const Case& c : cases) {
    std::vector<uint8_t> b = good;
    c.spoil(b);
    FolderTree u;
    BuildTree(u, 3);
    const ScanDataLoadResult r = Adopt(u, b);
    EXPECT_EQ(r.code, ScanDataLoad::Malformed) << c.what;
    EXPECT_EQ(r.reason, c.reason) << c.what;
    EXPECT_FALSE(u.HasTree()) << c.what;
  }
  // Records after the n-th are ignored; appending never writes over them.
  std::vector<uint8_t> extra = good;
  extra.insert(extra.end(), 200, 0xAB);
  FolderTree u;
  ASSERT_EQ(Adopt(u, extra), ScanDataLoad::Loaded);
  EXPECT_EQ(Image(u), good);
  EXPECT_GE(u.AppendFolder("x", kAttrDirectory, 0, 0), static_cast<NodeRef>(FolderTree::kPageSize));
}

TEST(ScanData, NamesMustBeOneComponent) {
  struct Case {
    std::string name;
    bool ok;
  };
  const Case cases[] = {{"", false},   {".", false}, {"..", false},  {"a/b", false}, {"/", false},
                        {"...", true}, {".a", true}, {"x\\y", true}, {"日本", true}, {"\xff\xfe", true}};
  for (const Case& c : cases) {
    FolderTree t;
    ASSERT_TRUE(t.CreateRoot("/"));
    AddFolder(t, t.root, c.name, 0, 0);
    FolderTree u;
    EXPECT_EQ(Adopt(u, Image(t)), c.ok ? ScanDataLoad::Loaded : ScanDataLoad::Malformed) << c.name;
  }
  // Paths longer than the limit are rejected (they could not be built or acted on).
  FolderTree t;
  ASSERT_TRUE(t.CreateRoot("/"));
  NodeRef r = t.root;
  std::string part(200, 'p');
  for (std::size_t len = 0; len <= kScanDataPathLimit; len += part.size() + 1) r = AddFolder(t, r, part, 0, 0);
  FolderTree u;
  EXPECT_EQ(Adopt(u, Image(t)), ScanDataLoad::Malformed);
  t.RemoveSubtree(r, true);
  EXPECT_EQ(Adopt(u, Image(t)), ScanDataLoad::Loaded);
}

TEST(ScanData, MalformedFileOnDiskStaysAndCountsAsAbsent) {
  TempDir dir;
  Settings s;
  s.ProgramDir = dir.path;
  WriteBytes(dir.file("Drive_-.dat"), std::vector<uint8_t>(100, 0x41));
  FolderTree t;
  EXPECT_EQ(LoadScanData(t, s.ProgramDir, "/"), ScanDataLoad::Malformed);
  EXPECT_FALSE(t.HasTree());
  EXPECT_EQ(ReadBytes(dir.file("Drive_-.dat")).size(), 100u);
  WriteBytes(dir.file("Drive_-.dat"), {});
  const ScanDataLoadResult empty = LoadScanData(t, s.ProgramDir, "/");
  EXPECT_EQ(empty.code, ScanDataLoad::Malformed);
  EXPECT_EQ(empty.reason, "'" + dir.file("Drive_-.dat") + "': the file is 0 bytes long, outside 69 to 4294967295");
}

TEST(ScanData, LargeFilesAreCheckedAcrossTheirReadPieces) {
  TempDir dir;
  Settings s;
  s.ProgramDir = dir.path;
  FolderTree t;
  BuildTree(t, 40000);
  const std::vector<uint8_t> good = Image(t);
  ASSERT_GT(good.size(), 3u << 20);  // read in several pieces
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    ScanDataLoad result;
  };
  const Case cases[] = {
      {"whole", [](auto&) {}, ScanDataLoad::Loaded},
      {"trailing bytes", [](auto& b) { b.insert(b.end(), 3000, 'x'); }, ScanDataLoad::Loaded},
      {"ends inside the last record", [](auto& b) { b.resize(b.size() - 30); }, ScanDataLoad::Malformed},
      {"one record more counted", [](auto& b) { PutU32(b, 0, U32(b, 0) + 1); }, ScanDataLoad::Malformed},
      {"last name without NUL", [](auto& b) { b.back() = 'q'; }, ScanDataLoad::Malformed},
      {"broken record in the second piece",
       [](auto& b) {
         std::size_t at = 4;
         while (at < (1u << 20) + 100) at += 65 + std::strlen(reinterpret_cast<const char*>(b.data() + at + 64));
         PutU32(b, at + node_off::parent, static_cast<uint32_t>(at + 3));
       },
       ScanDataLoad::Malformed},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = good;
    c.change(b);
    WriteBytes(dir.file("Drive_-.dat"), b);
    std::vector<uint8_t> links;
    ASSERT_TRUE(FormatHardLinks(t, b, links));
    WriteBytes(dir.file("Drive_-.dat.links"), links);
    FolderTree u;
    EXPECT_EQ(LoadScanData(u, s.ProgramDir, "/"), c.result) << c.what;
    if (c.result == ScanDataLoad::Loaded) {
      ExpectSameTrees(t, u);
    } else {
      EXPECT_FALSE(u.HasTree()) << c.what;
    }
  }
}

TEST(ScanData, FailedSaveKeepsTheOldFile) {
  TempDir dir;
  FolderTree t;
  BuildTree(t, 100, "/media/usb key/");
  ASSERT_TRUE(SaveScanData(t, dir.path, "/media/usb key/"));
  const std::string file = dir.file("Drive_media-usb\\x20key.dat");
  std::vector<uint8_t> before = ReadBytes(file);
  ASSERT_EQ(before.size(), Image(t).size());

  // A count that the chain does not hold: nothing is written, the tree is unchanged.
  FolderTree u;
  BuildTree(u, 100, "/media/usb key/");
  AddFolder(u, u.root, "more", 0, 0);
  std::vector<uint8_t> uImage = Image(u);
  u.nodeCount += 5;
  EXPECT_FALSE(SaveScanData(u, dir.path, "/media/usb key/"));
  u.nodeCount -= 10;
  EXPECT_FALSE(SaveScanData(u, dir.path, "/media/usb key/"));
  u.nodeCount += 5;
  EXPECT_EQ(Image(u), uImage);
  EXPECT_EQ(ReadBytes(file), before);
  // The wrong volume's root, or no volume: nothing is written.
  EXPECT_FALSE(SaveScanData(u, dir.path, "/media/other/"));
  EXPECT_FALSE(SaveScanData(u, dir.path, ""));
  FolderTree none;
  EXPECT_FALSE(SaveScanData(none, dir.path, "/"));
  // A folder that cannot be written.
  EXPECT_FALSE(SaveScanData(u, file + "/sub", "/media/usb key/"));
  EXPECT_EQ(ReadBytes(file), before);
  EXPECT_EQ(std::system(("test $(ls -A '" + dir.path + "' | wc -l) -eq 2").c_str()), 0);
}

TEST(ScanData, ExitDeletesEverySavedTree) {
  TempDir dir;
  for (const char* f :
       {"Drive_-.dat", "Drive_home.dat", "Drive_media-usb\\x20key.dat", "Drive_.dat", "Ambrel.ini",
        "Drive_x.dat.tmp.1.2", "drive_y.dat", "Drive_-.dat.links", "Drive_gone.dat.links", "Drive_x.dat.links.tmp.1.2"})
    WriteBytes(dir.file(f), {1});
  mkdir(dir.file("Drive_dir.dat").c_str(), 0755);
  EXPECT_EQ(DeleteAllScanData(dir.path), 3);
  std::vector<uint8_t> one{1};
  EXPECT_EQ(ReadBytes(dir.file("Ambrel.ini")), one);
  EXPECT_EQ(ReadBytes(dir.file("Drive_.dat")), one);
  EXPECT_EQ(ReadBytes(dir.file("drive_y.dat")), one);
  EXPECT_EQ(access(dir.file("Drive_home.dat").c_str(), F_OK), -1);
  EXPECT_EQ(access(dir.file("Drive_-.dat.links").c_str(), F_OK), -1);
  EXPECT_EQ(access(dir.file("Drive_gone.dat.links").c_str(), F_OK), -1);
  EXPECT_EQ(ReadBytes(dir.file("Drive_x.dat.links.tmp.1.2")), one);
  EXPECT_EQ(DeleteAllScanData(dir.file("missing")), 0);
}

TEST(ScanData, FileNamesEscapeTheMountPoint) {
  struct Case {
    const char* root;
    const char* file;
  };
  const Case cases[] = {
      {"/", "Drive_-.dat"},
      {"/home/", "Drive_home.dat"},
      {"/home", "Drive_home.dat"},
      {"/media/usb key/", "Drive_media-usb\\x20key.dat"},
      {"/a/.b/-c/é/", "Drive_a-.b-\\x2dc-\\xc3\\xa9.dat"},
      {"/.x/", "Drive_\\x2ex.dat"},
      {"//mnt//data//", "Drive_mnt-data.dat"},
      {"/a\\b:c_d/", "Drive_a\\x5cb:c_d.dat"},
  };
  for (const Case& c : cases) EXPECT_EQ(ScanDataFileName(c.root), c.file) << c.root;
}

TEST(ScanData, ScannedTreeSavesAndLoadsWhole) {
  TempDir dir;
  const std::string vol = dir.file("vol");
  for (const char* d : {"vol", "vol/a", "vol/a/b", "vol/a/b/c", "vol/日本", "vol/.hidden", "vol/e", "vol/e/f"})
    mkdir(dir.file(d).c_str(), 0755);
  for (const char* f : {"vol/x.zip", "vol/a/p.jpg", "vol/a/b/c/doc.pdf", "vol/日本/t.txt", "vol/e/f/g.exe"})
    WriteBytes(dir.file(f), std::vector<uint8_t>(std::strlen(f) * 1000, 7));
  FolderTree t;
  SearchDir scanner(t, PosixFileSystem::Instance());
  Settings s;
  s.ProgramDir = dir.file("prog");
  scanner.SetExtensionLists(s.ExtensionLists.Load());
  scanner.SetClusterSize(4096);
  ScanOptions o;
  o.rootPath = vol + "/";
  o.startPath = vol;
  ASSERT_TRUE(scanner.Start(ScanFromPath, o));
  scanner.Join();
  ASSERT_EQ(t.nodeCount, 8u);
  ASSERT_FALSE(t.node(t.root).has(kNodeIncomplete));
  ASSERT_TRUE(SaveScanData(t, s.ProgramDir, vol + "/"));
  FolderTree u;
  ASSERT_EQ(LoadScanData(u, s.ProgramDir, vol + "/"), ScanDataLoad::Loaded);
  ExpectSameTrees(t, u);
  EXPECT_EQ(u.FindPath(vol + "/a/b/c"), Find(u, "a/b/c"));
}

TEST(ScanData, SavedMidScanResumesWithTheUnreadFoldersOnly) {
  TempDir dir;
  FakeFileSystem fs;
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) fs.File("t" + std::to_string(i) + "/u" + std::to_string(j) + "/v/f", 100);
  const int folders = 1 + 12 + 144 + 144;
  ScanOptions o;
  o.rootPath = fs.rootPath();
  o.startPath = fs.rootPath();
  FolderTree t;
  {
    SearchDir scanner(t, fs);
    scanner.SetReadAheadThreads(0);  // enumerations counted as the worker makes them
    int seen = 0;
    fs.SetEnumerateHook([&](const std::string&) {
      if (++seen == 40) scanner.Stop();
    });
    ASSERT_TRUE(scanner.Start(ScanFromPath, o));
    scanner.Join();
    fs.SetEnumerateHook(nullptr);
  }
  ASSERT_TRUE(t.node(t.root).has(kNodeIncomplete));
  const int readBefore = fs.TotalEnumerations();
  ASSERT_LT(readBefore, folders);
  ASSERT_TRUE(SaveScanData(t, dir.path, fs.rootPath()));

  Settings s;
  s.ProgramDir = dir.path;
  FolderTree u;
  ASSERT_EQ(LoadScanData(u, s.ProgramDir, fs.rootPath()), ScanDataLoad::Loaded);
  ExpectSameTrees(t, u);
  SearchDir scanner(u, fs);
  scanner.SetReadAheadThreads(0);
  ASSERT_TRUE(scanner.Start(ScanFromPath, o));
  scanner.Join();
  // Every folder was read exactly once over the two runs: the resumed scan read only
  // the folders that the saved tree marked unread.
  EXPECT_EQ(fs.MaxEnumerations(), 1);
  EXPECT_EQ(fs.TotalEnumerations(), folders);
  EXPECT_EQ(u.nodeCount, static_cast<uint32_t>(folders));
  EXPECT_FALSE(u.node(u.root).has(kNodeIncomplete));
  EXPECT_EQ(u.node(u.root).totalFiles(), 144);
  EXPECT_EQ(u.node(u.root).size().value(), 14400u);
  // The grown tree saves and loads again.
  FolderTree v;
  ASSERT_EQ(Adopt(v, Image(u), fs.rootPath()), ScanDataLoad::Loaded);
  ExpectSameTrees(u, v);
}

namespace {

// The hard-link file's own checksum (its last 8 bytes) written anew after a change.
void Reseal(std::vector<uint8_t>& b) {
  ContentHash h;
  h.Add(b.data(), b.size() - 8);
  const uint64_t v = h.Value();
  std::memcpy(b.data() + b.size() - 8, &v, 8);
}

}  // namespace

TEST(ScanData, HardLinksTravelBesideTheTreeAndABadCompanionLoadsNothing) {
  TempDir dir;
  Settings s;
  s.ProgramDir = dir.path;
  FolderTree t;
  ASSERT_TRUE(t.CreateRoot("/"));
  t.node(t.root).clear(kNodeUnlisted);
  const NodeRef a = AddFolder(t, t.root, "a", 2, 1000);
  const NodeRef b = AddFolder(t, t.root, "b", 1, 600);
  const NodeRef u = AddFolder(t, t.root, "unread", 0, 0, false);
  ASSERT_TRUE(t.node(u).has(kNodeUnlisted));
  HardLinkTable::Entry e;
  e.counter = a;
  e.size = 500;
  e.occupied = 4096;
  e.mask = 1u << 1;  // Picture
  e.holders = {b};
  ASSERT_TRUE(t.HardLinks().Insert({7, 4242}, e));
  t.HardLinks().SetVolume(7);
  ASSERT_TRUE(SaveScanData(t, dir.path, "/"));
  const std::vector<uint8_t> dat = ReadBytes(dir.file("Drive_-.dat"));
  const std::vector<uint8_t> good = ReadBytes(dir.file("Drive_-.dat.links"));
  ASSERT_EQ(good.size(), 48u + 48 + 4 + 8);

  FolderTree v;
  ASSERT_EQ(LoadScanData(v, s.ProgramDir, "/"), ScanDataLoad::Loaded);
  ASSERT_EQ(v.HardLinks().size(), 1u);
  EXPECT_EQ(v.HardLinks().Volume(), 7u);
  v.HardLinks().ForEach([&](const HardLinkTable::FileId& id, const HardLinkTable::Entry& x) {
    EXPECT_EQ(id.inode, 4242u);
    EXPECT_EQ(v.PathOf(x.counter), "/a");
    ASSERT_EQ(x.holders.size(), 1u);
    EXPECT_EQ(v.PathOf(x.holders[0]), "/b");
    EXPECT_EQ(x.size, 500u);
    EXPECT_EQ(x.occupied, 4096u);
    EXPECT_EQ(x.mask, 1u << 1);
  });
  // A loaded record's handle is its file offset.
  const uint32_t aOffset = v.FindPath("/a"), unreadOffset = v.FindPath("/unread");
  ASSERT_EQ(v.PathOf(unreadOffset), "/unread");
  // Removing the counting folder moves the file's sizes to the holder.
  const uint64_t rootBefore = v.node(v.root).size().value();
  v.RemoveSubtree(v.FindPath("/a"), true);
  EXPECT_EQ(v.node(v.FindPath("/b")).size().value(), 1100u);
  EXPECT_EQ(v.node(v.root).size().value(), rootBefore - 1000 + 500);

  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>& dat, std::vector<uint8_t>& links)> change;  // empty links: none
    ScanDataLoad result;
    std::string reason;  // what the result says of the hard-link file
  };
  const Case cases[] = {
      {"no hard-link file", [](auto&, auto& l) { l.clear(); }, ScanDataLoad::LinksMissing, "cannot be opened"},
      {"the tree saved again without it", [](auto& d, auto&) { d[4 + node_off::created] ^= 1; },
       ScanDataLoad::LinksStale, "was written for another save"},
      {"cut short", [](auto&, auto& l) { l.resize(l.size() - 4); }, ScanDataLoad::LinksMalformed,
       "has counts or flags its size does not hold"},
      {"another kind of file", [](auto&, auto& l) { l[0] = 'X'; }, ScanDataLoad::LinksMalformed,
       "is no hard-link file"},
      {"a later version",
       [](auto&, auto& l) {
         PutU32(l, 8, 2);
         Reseal(l);
       },
       ScanDataLoad::LinksMalformed, "has version 2, not 1"},
      {"a count the size does not hold", [](auto&, auto& l) { PutU32(l, 12, 0xFFFFFFFFu); },
       ScanDataLoad::LinksMalformed, "has counts or flags its size does not hold"},
      {"a byte changed", [](auto&, auto& l) { l[48 + 16] ^= 0x40; }, ScanDataLoad::LinksMalformed,
       "fails its checksum"},
      {"a counter that is no record",
       [=](auto&, auto& l) {
         PutU32(l, 48 + 32, aOffset + 1);
         Reseal(l);
       },
       ScanDataLoad::LinksMalformed,
       "names a counting folder at offset " + std::to_string(aOffset + 1) + " that is no folder read"},
      {"a counter never read",
       [=](auto&, auto& l) {
         PutU32(l, 48 + 32, unreadOffset);
         Reseal(l);
       },
       ScanDataLoad::LinksMalformed,
       "names a counting folder at offset " + std::to_string(unreadOffset) + " that is no folder read"},
      {"a holder never read",
       [=](auto&, auto& l) {
         PutU32(l, 96, unreadOffset);
         Reseal(l);
       },
       ScanDataLoad::LinksMalformed,
       "names a holding folder at offset " + std::to_string(unreadOffset) + " that is no folder read"},
      {"more holders than held",
       [](auto&, auto& l) {
         PutU32(l, 48 + 40, 2);
         Reseal(l);
       },
       ScanDataLoad::LinksMalformed, "names more holders than it holds"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> d = dat, l = good;
    c.change(d, l);
    WriteBytes(dir.file("Drive_-.dat"), d);
    ::unlink(dir.file("Drive_-.dat.links").c_str());
    if (!l.empty()) WriteBytes(dir.file("Drive_-.dat.links"), l);
    FolderTree w;
    const ScanDataLoadResult r = LoadScanData(w, s.ProgramDir, "/");
    EXPECT_EQ(r.code, c.result) << c.what;
    EXPECT_EQ(r.reason, "'" + dir.file("Drive_-.dat") + "': its hard-link file '" + dir.file("Drive_-.dat.links") +
                            "' " + c.reason)
        << c.what;
    EXPECT_FALSE(w.HasTree()) << c.what;
    EXPECT_TRUE(w.HardLinks().empty()) << c.what;
    EXPECT_EQ(ReadBytes(dir.file("Drive_-.dat")), d) << c.what;  // both files stay
  }
}
