// The tree following the folder operations where links and mount points meet it: files
// that appeared through a link, mounts made since the scan, a folder replaced by a link.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/TreeOps.h"
#include "tests/tree_ops_fixture.h"

namespace ambrel {
namespace {

using testing::Exists;
using testing::MakeDir;
using testing::MakeFile;

class TreeOpsPosixTest : public testing::TreeOpsTest {
 protected:
  void TearDown() override {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
      if (::umount2(it->c_str(), 0) != 0) ::umount2(it->c_str(), MNT_DETACH);
    TreeOpsTest::TearDown();
  }
  // Mounts a small tmpfs (from empty) or binds the folder from onto path; false when this
  // machine does not allow it. Unmounted in TearDown.
  bool Mount(const std::string& path, const std::string& from = std::string()) {
    const int r = from.empty() ? ::mount("ambrel-test", path.c_str(), "tmpfs", 0, "size=1m")
                               : ::mount(from.c_str(), path.c_str(), nullptr, MS_BIND, nullptr);
    if (r == 0) mounts_.push_back(path);
    return r == 0;
  }

  std::vector<std::string> mounts_;
};

TEST_F(TreeOpsPosixTest, FilesThatAppearedSinceTheScanKeepTheirFolders) {
  MakeDir(P("A"));
  MakeDir(P("A/B"));
  MakeDir(P("A/X"));
  MakeDir(P("A/L"));
  MakeDir(P("full"));
  MakeFile(P("full/precious"));
  Read();
  MakeFile(P("A/B/new"));  // after the scan
  ASSERT_EQ(::symlink(P("full").c_str(), P("A/L/link").c_str()), 0);
  EmptySweepResult r = DeleteEmptyFolders(tree_, Find("A"));
  EXPECT_EQ(r.removed, 1);  // X only; A, B and L stay, and say why
  ASSERT_EQ(r.stayed.size(), 3u);
  for (const FileStay& s : r.stayed) EXPECT_EQ(s.reason, StayReason::kHoldsFiles) << s.path;
  EXPECT_FALSE(Exists(P("A/X")));
  EXPECT_TRUE(Exists(P("A/B/new")));
  EXPECT_TRUE(Exists(P("full/precious")));
  EXPECT_NE(Find("A/B"), kNullNode);
  EXPECT_EQ(Find("A/X"), kNullNode);
}

// A tree read before something was mounted inside it: nothing at or below the mount point
// is removed (the empty folders of the same names on the mounted file systems included),
// each such folder stays and says why, and the tree keeps them. A folder that merely holds
// a mount point stays too, while the empty branches beside the mount point still go.
TEST_F(TreeOpsPosixTest, NothingAtOrBelowAMountPointMadeSinceTheScanIsTouched) {
  MakeDir(P("full"));  // holds a file: the sweep goes on to its children
  MakeDir(P("full/e"));
  MakeFile(P("full/f"));
  MakeDir(P("bare"));  // empty as read: the sweep takes it as a whole
  MakeDir(P("bare/e"));
  MakeDir(P("gone"));    // beside the mounts: still goes
  MakeDir(P("holder"));  // empty as read, a mount point inside by now
  MakeDir(P("holder/b"));
  MakeDir(P("holder/m"));
  const std::string out = outside_.path;
  MakeDir(out + "/e");
  Read();
  if (!Mount(P("full"))) GTEST_SKIP() << "no tmpfs mount allowed here";
  MakeDir(P("full/e"));                                // on the tmpfs
  ASSERT_TRUE(Mount(P("bare"), out)) << "bind mount";  // same file system, another mount
  ASSERT_TRUE(Mount(P("holder/m")));
  MakeDir(P("holder/m/e"));
  EmptySweepResult r = DeleteEmptyFolders(tree_, tree_.Root());
  EXPECT_EQ(r.removed, 2);
  EXPECT_FALSE(Exists(P("gone")));
  EXPECT_FALSE(Exists(P("holder/b")));
  EXPECT_TRUE(Exists(P("full/e")));
  EXPECT_TRUE(Exists(out + "/e"));
  EXPECT_TRUE(Exists(P("holder/m/e")));
  const std::vector<std::pair<std::string, std::string>> stays = {{P("bare"), ""},               // itself a mount point
                                                                  {P("full/e"), P("full")},      // below one
                                                                  {P("holder"), P("holder/m")},  // holding one
                                                                  {P("holder/m"), ""}};
  ASSERT_EQ(r.stayed.size(), stays.size());
  for (std::size_t i = 0; i < stays.size(); ++i) {
    EXPECT_EQ(r.stayed[i].path, stays[i].first);
    EXPECT_EQ(r.stayed[i].detail, stays[i].second);
    EXPECT_EQ(r.stayed[i].reason, StayReason::kOtherFileSystem) << r.stayed[i].path;
    EXPECT_NE(Find(stays[i].first.substr(dir_.size() + 1)), kNullNode);
  }
  EXPECT_NE(Find("bare/e"), kNullNode);
  for (const std::string& m : {P("holder/m"), P("bare"), P("full")}) ASSERT_EQ(::umount2(m.c_str(), 0), 0) << m;
  mounts_.clear();
  EXPECT_TRUE(Exists(P("full/e")));  // the volume's own, hidden under the mounts, too
  EXPECT_TRUE(Exists(P("bare/e")));
}

// A folder on the way that became a symbolic link since the scan: the path now leads
// elsewhere, so what it names there is not the folder that was read.
TEST_F(TreeOpsPosixTest, AFolderReplacedByALinkIsNotFollowed) {
  MakeDir(P("lnk"));
  MakeDir(P("lnk/e"));
  MakeFile(P("lnk/f"));
  const std::string out = outside_.path;
  MakeDir(out + "/e");
  Read();
  (void)std::system(("rm -rf '" + P("lnk") + "'").c_str());
  ASSERT_EQ(::symlink(out.c_str(), P("lnk").c_str()), 0);
  EmptySweepResult r = DeleteEmptyFolders(tree_, tree_.Root());
  EXPECT_EQ(r.removed, 0);
  EXPECT_TRUE(Exists(out + "/e"));
  ASSERT_EQ(r.stayed.size(), 1u);
  EXPECT_EQ(r.stayed[0].path, P("lnk/e"));
  EXPECT_EQ(r.stayed[0].reason, StayReason::kReplaced);
  EXPECT_EQ(r.stayed[0].detail, P("lnk"));
  EXPECT_NE(Find("lnk/e"), kNullNode);
}

}  // namespace
}  // namespace ambrel
