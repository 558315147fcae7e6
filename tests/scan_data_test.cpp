// The saved tree's image in memory: its layout, removed subtrees, unfinished marks, the
// checks that reject a malformed image, and names (on disk, for Linux volumes:
// scan_data_posix_test.cpp).
#include "core/ScanData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/scan_data_test_util.h"

using namespace ambrel;
using ambrel::testing::AddFolder;
using ambrel::testing::Adopt;
using ambrel::testing::BuildTree;
using ambrel::testing::ExpectSameTrees;
using ambrel::testing::Find;
using ambrel::testing::Image;
using ambrel::testing::PutU32;
using ambrel::testing::ReadBytes;
using ambrel::testing::StorageOrder;
using ambrel::testing::U32;
using ambrel::testing::WriteBytes;

// The image opens with a 32-bit record count, here 4 for the root and three folders. Each record
// is a 64-byte header followed by its NUL-terminated name, so it takes 65 + strlen(name) bytes.
// The root "/" at 4 therefore ends at 4 + 65 + 1 = 70.
TEST(ScanData, OffsetsOfASmallTree) {
  FolderTree t;
  BuildTree(t, 3);
  std::vector<uint8_t> b = Image(t);
  // Root at 4 ("/"), its children at 70, 70 + 65 + len...
  EXPECT_EQ(U32(b, 0), 4u);
  // References between records are byte offsets into the image, so the root's firstChild field
  // holds 70.
  EXPECT_EQ(U32(b, 4 + node_off::firstChild), 70u);
  EXPECT_EQ(U32(b, 70 + node_off::parent), 4u);
  // The test expects each of these records' next field to hold the record's own offset.
  EXPECT_EQ(U32(b, 70 + node_off::next), 70u);
  // BuildTree names its first folder "d0" plus "日本語", which is 2 + 9 = 11 bytes. The second record
  // therefore starts at 70 + 65 + 11 = 146.
  std::size_t second = 70 + 65 + std::strlen(reinterpret_cast<const char*>(b.data() + 70 + 64));
  EXPECT_EQ(U32(b, second + node_off::next), second);
  EXPECT_EQ(U32(b, second + node_off::parent), 4u);
}

// "gone" holds g1 to g5, and g1 holds h0 to h4. Removing it drops 1 + 5 + 5 = 11 records, and its
// totalFolders is 10.
TEST(ScanData, RemovedSubtreeIsNotSaved) {
  // The children of each folder appended together, as a scan does.
  FolderTree t;
  {
    // CreateRoot, NodeCount and RemoveSubtree are called under the tree's mutex. AddFolder takes
    // that lock itself, so it is called outside it.
    MutexLock lock(t.Mutex());
    ASSERT_TRUE(t.CreateRoot("/"));
  }
  std::vector<NodeRef> top;
  for (int i = 0; i < 5; ++i) top.push_back(AddFolder(t, t.Root(), "a" + std::to_string(i), i, 100 * i));
  NodeRef x = AddFolder(t, t.Root(), "gone", 3, 1000);
  AddFolder(t, t.Root(), "kept", 1, 1);
  for (int i = 0; i < 3; ++i) AddFolder(t, top[1], "b" + std::to_string(i), 2, 7);
  NodeRef y = AddFolder(t, x, "g1", 10, 10);
  for (int i = 0; i < 4; ++i) AddFolder(t, x, "g" + std::to_string(i + 2), 10, 10);
  for (int i = 0; i < 4; ++i) AddFolder(t, top[3], "c" + std::to_string(i), 2, 7);
  for (int i = 0; i < 5; ++i) AddFolder(t, y, "h" + std::to_string(i), 10, 10);
  for (int i = 0; i < 2; ++i) AddFolder(t, top[4], "e" + std::to_string(i), 2, 7);
  ASSERT_EQ(t.node(x).totalFolders(), 10);
  uint32_t before;
  {
    MutexLock lock(t.Mutex());
    before = t.NodeCount();
  }
  // This image is taken before the removal so its count can be compared with the cut one.
  std::vector<uint8_t> full = Image(t);
  {
    MutexLock lock(t.Mutex());
    t.RemoveSubtree(x, true);
    EXPECT_EQ(t.NodeCount(), before - 11);
  }
  std::vector<uint8_t> cut = Image(t);
  // The saved count drops by the same 11, so removed records are not written.
  EXPECT_EQ(U32(cut, 0), U32(full, 0) - 11);
  std::string text(cut.begin(), cut.end());
  EXPECT_EQ(text.find("gone"), std::string::npos);
  // The trailing NUL is included so that only a whole stored name "h4" matches, not a longer name
  // that starts with it.
  EXPECT_EQ(text.find(std::string("h4\0", 3)), std::string::npos);
  FolderTree u;
  ASSERT_EQ(Adopt(u, cut), ScanDataLoad::Loaded);
  ExpectSameTrees(t, u);
  {
    MutexLock lock(u.Mutex());
    // After the reload, every record but the root is counted in the root's totalFolders. The
    // totals no longer include the removed subtree.
    EXPECT_EQ(u.node(u.Root()).totalFolders(), static_cast<int32_t>(u.NodeCount()) - 1);
  }
  EXPECT_EQ(u.node(u.Root()).size(), t.node(t.Root()).size());
  EXPECT_EQ(u.node(u.Root()).totalFiles(), t.node(t.Root()).totalFiles());

  // Removing the last records of the chain, then appending into a new block.
  FolderTree w;
  {
    MutexLock lock(w.Mutex());
    ASSERT_TRUE(w.CreateRoot("/"));
  }
  AddFolder(w, w.Root(), "head", 0, 0);
  NodeRef tail = AddFolder(w, w.Root(), "tail", 0, 0);
  AddFolder(w, tail, "t1", 0, 0);
  AddFolder(w, tail, "t2", 0, 0);
  {
    MutexLock lock(w.Mutex());
    w.RemoveSubtree(tail, true);
  }
  // u already holds a tree from the first half, and loading replaces it.
  ASSERT_EQ(Adopt(u, Image(w)), ScanDataLoad::Loaded);
  ExpectSameTrees(w, u);
}

TEST(ScanData, UnfinishedMarksSurvive) {
  FolderTree t;
  BuildTree(t, 500);
  {
    MutexLock lock(t.Mutex());
    // This resets the parent of the last appended folder, deep in the tree, for a rescan. That
    // leaves marks which the save must keep.
    t.ResetForRescan(t.node(t.LastNode()).parent());
  }
  std::vector<uint8_t> b = Image(t);
  FolderTree u;
  ASSERT_EQ(Adopt(u, b), ScanDataLoad::Loaded);
  ExpectSameTrees(t, u);
  EXPECT_TRUE(u.node(u.Root()).has(kNodeIncomplete));
  int unlisted = 0;
  // StorageOrder requires the mutex, and this lock holds it to the end of the test.
  MutexLock lock(u.Mutex());
  for (NodeRef r : StorageOrder(u)) unlisted += u.node(r).has(kNodeUnlisted);
  // More than one record carries kNodeUnlisted after the reload, not only the reset folder.
  EXPECT_GT(unlisted, 1);
}

TEST(ScanData, MalformedFilesAreRejected) {
  FolderTree t;
  BuildTree(t, 30);
  const std::vector<uint8_t> good = Image(t);
  // These offsets hold for any BuildTree image, because the root is always "/" and so its record
  // always ends at 70.
  const std::size_t root = 4, first = 70;  // the root "/" and its first child
  const std::size_t second = first + 65 + std::strlen(reinterpret_cast<const char*>(good.data() + first + 64));
  const uint32_t n = U32(good, 0);
  std::size_t last = 4;
  // The loop sums each record's length n - 1 times, stepping from the root to the start of the
  // n-th, last record.
  for (uint32_t i = 1; i < n; ++i) last += 65 + std::strlen(reinterpret_cast<const char*>(good.data() + last + 64));
  // The last record is a leaf, which the leaf cases below rely on.
  ASSERT_EQ(U32(good, last + node_off::firstChild), 0u);
  // At and Ends build the exact reason strings the loader is expected to return.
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
         // Losing 20 bytes cuts into the last record while the count still promises n records.
         b.resize(b.size() - 20);
         // The count is written back as n.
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
      {"a leaf with a stray firstChild", [&](auto& b) { PutU32(b, last + node_off::firstChild, second); },
       "a record names a first child that does not start its child run"},
      {"negative file count", [&](auto& b) { PutU32(b, second + node_off::directFiles, 0xFFFFFFFFu); },
       At(second) + " holds file counts out of range"},
      {"total files below direct files",
       [&](auto& b) {
         // Setting totalFiles to 0 while directFiles is 5 breaks the rule that a total is never
         // below the folder's own count.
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
  // The unspoiled image must load first, so that each rejection below is caused by its own
  // spoiling alone.
  ASSERT_EQ(Adopt(t, good), ScanDataLoad::Loaded);
  for (const Case& c : cases) {
    std::vector<uint8_t> b = good;
    c.spoil(b);
    // u holds a tree before each spoiled load. The check after the load asserts that a rejected
    // image leaves it with no tree at all.
    FolderTree u;
    BuildTree(u, 3);
    const ScanDataLoadResult r = Adopt(u, b);
    EXPECT_EQ(r.code, ScanDataLoad::Malformed) << c.what;
    EXPECT_EQ(r.reason, c.reason) << c.what;
    EXPECT_FALSE(u.HasTree()) << c.what;
  }
  // Records after the n-th are ignored; appending never writes over them.
  std::vector<uint8_t> extra = good;
  // 200 bytes of 0xAB follow the n-th record. The load ignores them, and saving again gives back
  // exactly the good image.
  extra.insert(extra.end(), 200, 0xAB);
  FolderTree u;
  ASSERT_EQ(Adopt(u, extra), ScanDataLoad::Loaded);
  EXPECT_EQ(Image(u), good);
  {
    MutexLock lock(u.Mutex());
    // The first folder appended after this load is expected at or beyond FolderTree::kPageSize,
    // not straight after the n-th record.
    EXPECT_GE(u.AppendFolder("x", kAttrDirectory, 0, 0), static_cast<NodeRef>(FolderTree::kPageSize));
  }
}

TEST(ScanData, NamesMustBeOneComponent) {
  struct Case {
    std::string name;
    bool ok;
  };
  // Empty names, ".", "..", and names holding '/' are rejected. Other bytes pass, including a
  // backslash, a leading dot and bytes that are not valid UTF-8, so a name is checked only as one
  // path component.
  const Case cases[] = {{"", false},   {".", false}, {"..", false},  {"a/b", false}, {"/", false},
                        {"...", true}, {".a", true}, {"x\\y", true}, {"日本", true}, {"\xff\xfe", true}};
  for (const Case& c : cases) {
    FolderTree t;
    {
      MutexLock lock(t.Mutex());
      ASSERT_TRUE(t.CreateRoot("/"));
    }
    // AddFolder puts the name into the in-memory tree; only the load checks it.
    AddFolder(t, t.Root(), c.name, 0, 0);
    FolderTree u;
    EXPECT_EQ(Adopt(u, Image(t)), c.ok ? ScanDataLoad::Loaded : ScanDataLoad::Malformed) << c.name;
  }
  // Paths longer than the limit are rejected (they could not be built or acted on).
  FolderTree t;
  {
    MutexLock lock(t.Mutex());
    ASSERT_TRUE(t.CreateRoot("/"));
  }
  NodeRef r = t.Root();
  std::string part(200, 'p');
  // Each pass adds one 200-byte component and counts 201 bytes for it with its separator. After k
  // folders the count is 201k, which is also the deepest path's length with the root "/". The loop
  // stops once 201k passes kScanDataPathLimit.
  for (std::size_t len = 0; len <= kScanDataPathLimit; len += part.size() + 1) r = AddFolder(t, r, part, 0, 0);
  FolderTree u;
  EXPECT_EQ(Adopt(u, Image(t)), ScanDataLoad::Malformed);
  {
    MutexLock lock(t.Mutex());
    // Without the deepest folder the longest path is 201(k - 1). That is within the limit, since
    // the loop still ran at that count, so the image loads.
    t.RemoveSubtree(r, true);
  }
  EXPECT_EQ(Adopt(u, Image(t)), ScanDataLoad::Loaded);
}

// Which saved file system a file system mounted now is taken for. A UUID known on both
// sides decides alone; otherwise every other field known on both sides must agree, the
// device number counting only where nothing better is known on both.
TEST(ScanData, ASavedTreeBelongsToOneFileSystem) {
  // The fields are UUID, file system ID, root folder birth time in ns, and a device number whose
  // high and low 32 bits print as "high:low". The value 41 prints as "0:41".
  const VolumeIdentity disk{"0a1b-2c3d", 0x1111, 5000, uint64_t{8} << 32 | 1};
  // A tmpfs has no UUID, so its file system ID and root birth time must tell it apart.
  const VolumeIdentity tmpfs{"", 0x2222, 7000, 41};
  struct Case {
    const char* what;
    VolumeIdentity saved, now;
    std::string reason;  // empty: the same file system
  };
  // The lambda changes a copy, so disk and tmpfs stay as they are for the later cases.
  const auto with = [](VolumeIdentity v, const std::function<void(VolumeIdentity&)>& change) {
    change(v);
    return v;
  };
  const Case cases[] = {
      {"the same disk", disk, disk, ""},
      {"the disk after a reboot on another device, with another fsid", disk,
       with(disk, [](auto& v) { v.device = uint64_t{8} << 32 | 17, v.fsid = 0x9999; }), ""},
      {"another disk", disk, with(disk, [](auto& v) { v.uuid = "4e5f-6a7b"; }), "UUID 0a1b-2c3d, not 4e5f-6a7b"},
      {"the disk whose UUID cannot be read now", disk, with(disk, [](auto& v) { v.uuid.clear(); }), ""},
      {"the same tmpfs", tmpfs, tmpfs, ""},
      {"another tmpfs on the same device number", tmpfs, with(tmpfs, [](auto& v) { v.fsid = 0x3333; }),
       "file system ID 0x2222, not 0x3333"},
      {"another tmpfs, no fsid given", with(tmpfs, [](auto& v) { v.fsid = 0; }),
       with(tmpfs, [](auto& v) { v.fsid = 0, v.rootBirth = 8000; }), "root folder made at 7000 ns, not 8000 ns"},
      {"only device numbers, the same", VolumeIdentity{"", 0, 0, 41}, VolumeIdentity{"", 0, 0, 41}, ""},
      {"only device numbers, another", VolumeIdentity{"", 0, 0, 41}, VolumeIdentity{"", 0, 0, 42},
       "device 0:41, not 0:42"},
      {"the device number does not count beside an fsid", tmpfs, with(tmpfs, [](auto& v) { v.device = 42; }), ""},
      {"nothing known on either side", VolumeIdentity{}, VolumeIdentity{}, ""},
      {"nothing recorded", VolumeIdentity{}, tmpfs, "the file system it was saved from is not recorded"},
      {"nothing known now", tmpfs, VolumeIdentity{}, "nothing known of the file system mounted now tells it"},
      {"nothing known on both sides alike", VolumeIdentity{"0a1b-2c3d", 0, 0, 0}, VolumeIdentity{"", 5, 0, 0},
       "nothing known of the file system mounted now tells it"},
  };
  // An empty reason means the saved tree is taken for the file system mounted now. Otherwise the
  // reason names the first field found to differ, or what is missing.
  for (const Case& c : cases) EXPECT_EQ(OtherFileSystemReason(c.saved, c.now), c.reason) << c.what;
}
