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
#include "tests/survey_oracle.h"
#include "tests/temp_dir.h"

using namespace ambrel;
using namespace ambrel::testing;

namespace {

// Opens top, sets options.cluster to the same ClusterOf(top) the oracle walk uses so that
// allocated sizes agree, and runs the survey from that handle with the device the open reported. A
// folder that will not open gives a default SurveyResult. The handle is closed only after Run
// returns.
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

}  // namespace

TEST(FileSurvey, AgreesWithAnIndependentWalkOfGeneratedTrees) {
  // Each seed gives its own tree, walked once by the oracle. That one walk is checked against
  // surveys at list lengths 1, 25, 100 and 1000, then for single kinds, then from subfolder d0.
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
      // With types off and onlyType set, each run keeps only the ten largest files of that one
      // kind. Compare gets the same kind so it can filter the oracle alike. The empty kind is
      // among them.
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
  // From the cases, the kind is the text after the last dot, lowercased beyond ASCII (h.ΣΑ gives
  // σα). A name with only a leading dot keeps what follows it (.bashrc gives bashrc). No dot or a
  // trailing dot gives the empty kind. A byte outside text is kept as is, while the A after it is
  // still lowercased.
  for (const Case& c : cases) EXPECT_EQ(FileTypeOf(c.name), c.kind) << c.name;
}

TEST(FileSurvey, FoldersTheUserCannotReadAreCountedAndLeftOut) {
  // Root is needed to switch to another user and to build a folder that user cannot enter.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take another user";
  TempDir dir;
  Generate(dir.path, 7);
  ASSERT_EQ(mkdir((dir.path + "/closed").c_str(), 0755), 0);
  Write(dir.path + "/closed/huge.bin", 900000);
  // The mode is narrowed only after huge.bin is written, so the file exists but only root, the
  // owner, can enter closed.
  ASSERT_EQ(chmod((dir.path + "/closed").c_str(), 0700), 0);
  // The top folder stays open to others, so closed is the only part out of reach.
  chmod(dir.path.c_str(), 0755);
  const int status = ambrel::testing::AsNobody([&] {
    const Oracle o = Walk(dir.path, ClusterOf(dir.path));  // nftw cannot read it either
    // The return codes tell failures apart: 3 if the oracle saw the hidden file, 1 if the lists
    // differ, and 2 if the unreadable count is not exactly one.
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
  // Mounting needs privilege; without it the test is skipped rather than failed.
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  Write(mnt + "/elsewhere.bin", 1500000);
  const Oracle o = Walk(dir.path, ClusterOf(dir.path));
  SurveyOptions options;
  options.count = 20;
  const SurveyResult r = Survey(dir.path, options);
  umount(mnt.c_str());
  // The oracle must itself stay out of the mount, or agreeing with it would prove nothing.
  EXPECT_EQ(o.files.count("mnt/elsewhere.bin"), 0u);
  EXPECT_EQ(Compare(r, o, 20), "");
  EXPECT_EQ(r.unreadable, 0u);
}

TEST(FileSurvey, AChainDeeperThanTheHandlesKeptIsWalkedWhole) {
  TempDir dir;
  std::string path = dir.path;
  // Every 50th level (i = 49, 99, …, 399), eight levels in all, gets a file of 1000+i bytes and a
  // side folder holding a file of 5000+i bytes, which makes the 16 files asserted below.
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
  // Cancel is set before Run starts. The result must then say cancelled, yet count no folder as
  // unreadable.
  std::atomic<bool> cancel{true};
  FileSystem& fs = DefaultFileSystem();
  uint64_t device = 0;
  const FolderHandle h = fs.OpenFolder(dir.path, &device);
  const SurveyResult r = FileSurvey(fs).Run(h, true, device, SurveyOptions{}, &cancel);
  fs.Close(h);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.unreadable, 0u);
}
