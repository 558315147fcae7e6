// Volumes as drives: the mount table, DriveInfo, the drive of a path, menu items, keys.
#include "view/Drives.h"

#include <gtest/gtest.h>

#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixVolumes.h"
#include "tests/fake_file_system.h"

namespace ambrel {
namespace {

// Mount table in the kernel's mountinfo layout: fields up to a lone "-", then type and source. It
// mixes pseudo file systems (proc, devtmpfs, cgroup2), /dev/shm mounted twice, a mount point whose
// space is escaped as \040, optional fields such as "shared:5 master:2", one line that cannot be
// parsed, and /srv/data, which mounts only the /data subtree of /dev/sda1.
const char kMountInfo[] =
    "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
    "23 27 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw\n"
    "25 23 0:23 / /dev/shm rw,relatime - tmpfs tmpfs rw\n"
    "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "30 23 0:27 / /dev/shm rw,relatime - tmpfs tmpfs rw,size=100k\n"
    "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n"
    "50 27 8:17 / /media/usb\\040key rw shared:5 master:2 - vfat /dev/sdb1 rw\n"
    "51 27 11:0 / /media/cd ro - iso9660 /dev/sr0 ro\n"
    "52 27 0:50 / /net/share rw - nfs4 server:/export rw\n"
    "53 27 0:51 / /empty rw - tmpfs tmpfs rw\n"
    "54 27 8:1 / /home rw - ext4 /dev/sda1 rw\n"
    "55 27 2:0 / /floppy rw - vfat /dev/fd0 rw\n"
    "garbage line\n"
    "56 27 8:1 /data /srv/data rw - ext4 /dev/sda1 rw\n";

class DrivesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs.mountInfo = kMountInfo;
    // Figures are keyed by root path with a trailing slash. Where a device gives no serial, the
    // cases below expect the low 32 bits of this 64-bit value, 0x55667788.
    for (const char* p : {"/", "/dev/", "/dev/shm/", "/media/usb key/", "/media/cd/", "/net/share/", "/home/",
                          "/floppy/", "/srv/data/"})
      fs.figures[p] = VolumeFigures{4096, 1000, 250, 0x1122334455667788ull};
    // Zero clusters: the test expects /empty to drop out of the volume list.
    fs.figures["/empty/"] = VolumeFigures{4096, 0, 0, 0};
    // Devices are looked up by major number only, so /media/usb key (8:17), /home and /srv/data
    // (both 8:1) all get this entry. nfs4 and tmpfs have major 0 and get an empty VolumeDevice.
    fs.devices[8] = VolumeDevice{"USB KEY", "1234-ABCD", true, false, false};
    fs.devices[11] = VolumeDevice{"", "", true, false, true};
    fs.devices[2] = VolumeDevice{"", "", true, true, false};
    fs.devices[254] = VolumeDevice{"root", "0a1b2c3d-0000-1111-2222-3344556677ab", false, false, false};
  }
  // Rooted at "/", so the fake's OpenFolder takes every absolute path: the base it strips is
  // empty.
  FakeFileSystem fs{"/"};
};

TEST_F(DrivesTest, MountTableParsing) {
  std::vector<MountRecord> m = ParseMountInfo(kMountInfo);
  // Fourteen lines, one unparsable: index 6 is the usb line and index 12 is the bind mount.
  ASSERT_EQ(m.size(), 13u);  // the garbage line is left out
  // The \040 escape comes back as a space.
  EXPECT_EQ(m[6].mountPoint, "/media/usb key");
  EXPECT_EQ(m[6].major, 8u);
  EXPECT_EQ(m[6].minor, 17u);
  EXPECT_EQ(m[6].fsType, "vfat");
  EXPECT_EQ(m[6].source, "/dev/sdb1");
  EXPECT_EQ(m[12].root, "/data");
}

TEST_F(DrivesTest, VolumesLeaveOutPseudoAndEmptyAndComeInMountPointOrder) {
  // The fake opens folders under its own root only: give it the mount points.
  for (const char* d : {"dev/shm", "media/usb key", "media/cd", "net/share", "home", "floppy", "srv/data", "empty"})
    fs.Dir(d);
  std::vector<std::string> roots;
  for (const MountRecord& m : ListVolumes(fs)) roots.push_back(RootPathOf(m.mountPoint));
  // Expected in mount-point string order ("/media/cd/" before "/media/usb key/"), with one
  // /dev/shm for its two mounts and without /proc, /dev, the cgroup mount or /empty.
  EXPECT_EQ(roots, (std::vector<std::string>{"/", "/dev/shm/", "/floppy/", "/home/", "/media/cd/", "/media/usb key/",
                                             "/net/share/", "/srv/data/"}));
  DriveMenuItems items;
  EXPECT_EQ(BuildDriveMenu(fs, items), 8u);
  EXPECT_EQ(items.captions, roots);
  // Two drives go away at once: every surplus item leaves.
  fs.mountInfo = "27 1 254:0 / / rw - ext4 /dev/vda rw\n54 27 8:1 / /home rw - ext4 /dev/sda1 rw\n";
  // Only "/" and "/home" remain, so six items must leave in one rebuild.
  EXPECT_EQ(BuildDriveMenu(fs, items), 2u);
  // previousInUse holds the count from the build before this one (8), next to the new count of 2.
  EXPECT_EQ(items.previousInUse, 8u);
  EXPECT_EQ(items.captions, (std::vector<std::string>{"/", "/home/"}));
}

TEST_F(DrivesTest, DriveInfoKindsAndFigures) {
  struct Case {
    const char* root;
    bool ok;
    int32_t kind;
    const char* label;
    uint32_t serial;
    const char* fsName;
  };
  // Expected serials: the root takes the last eight hex digits of its UUID, and vfat's "1234-ABCD"
  // reads as 0x1234ABCD. Volumes without a device serial take 0x55667788 from the figures. iso9660
  // and nfs4 share one kind.
  const Case cases[] = {
      {"/", true, DriveFixed, "root", 0x556677ab, "ext4"},
      {"/media/usb key/", true, DriveRemovable, "USB KEY", 0x1234ABCD, "vfat"},
      {"/media/cd/", true, DriveOpticalOrNetwork, "", 0x55667788, "iso9660"},
      {"/net/share/", true, DriveOpticalOrNetwork, "", 0x55667788, "nfs4"},
      {"/dev/shm/", true, DriveRam, "", 0x55667788, "tmpfs"},
      {"/floppy/", true, DriveFloppy, "", 0x55667788, "vfat"},
      {"/proc/", false, 0, "", 0, ""},
      {"/nowhere/", false, 0, "", 0, ""},
      {"relative/", false, 0, "", 0, ""},
  };
  for (const Case& c : cases) {
    DriveInfo info;
    // A path that is no mount point (/nowhere/), a pseudo file system (/proc/) or a relative path
    // leaves every field zero or empty, rootPath included.
    EXPECT_EQ(ReadDriveInfo(fs, c.root, info), c.ok) << c.root;
    EXPECT_EQ(info.kind, c.kind) << c.root;
    EXPECT_EQ(info.label, c.label) << c.root;
    EXPECT_EQ(info.serial, c.serial) << c.root;
    EXPECT_EQ(info.fsName, c.fsName) << c.root;
    EXPECT_EQ(info.rootPath, c.ok ? c.root : "") << c.root;
    EXPECT_EQ(info.clusterSize, c.ok ? 4096u : 0u) << c.root;
    EXPECT_EQ(info.totalClusters, c.ok ? 1000u : 0u) << c.root;
    EXPECT_EQ(info.freeClusters, c.ok ? 250u : 0u) << c.root;
  }
  // A volume whose figures cannot be read: false, only the root path.
  fs.figures.erase("/home/");
  DriveInfo info;
  // Unlike an unknown path, a known volume whose figures fail still gets its rootPath.
  EXPECT_FALSE(ReadDriveInfo(fs, "/home/", info));
  EXPECT_EQ(info.rootPath, "/home/");
  EXPECT_EQ(info.kind, 0);
  EXPECT_EQ(info.clusterSize, 0u);
  // A long type is cut to 15 bytes.
  fs.mountInfo = "1 1 0:99 / /x rw - fuse.averyveryverylongname src rw\n";
  // The mount point "/x" is looked up with its trailing slash added.
  fs.figures["/x/"] = VolumeFigures{512, 10, 5, 0};
  ASSERT_TRUE(ReadDriveInfo(fs, "/x/", info));
  // "fuse.averyveryverylongname" is 26 bytes, and its first 15 are "fuse.averyveryv".
  EXPECT_EQ(info.fsName, "fuse.averyveryv");
}

TEST(Drives, DriveOfPathTakesTheLongestPrefixOnAComponentBoundary) {
  std::vector<std::string> roots = {"/", "/home/", "/home/user/media/", "/media/usb key/"};
  struct Case {
    const char* path;
    const char* drive;
  };
  // A root matches only at a '/' boundary, and the longest match wins. "/homework/x" falls to "/",
  // "/home/user/mediafile" to "/home/", and "/home" without its slash still matches "/home/".
  for (Case c : {Case{"/etc/passwd", "/"}, Case{"/home", "/home/"}, Case{"/home/", "/home/"}, Case{"/homework/x", "/"},
                 Case{"/home/user/media/film", "/home/user/media/"}, Case{"/home/user/mediafile", "/home/"},
                 Case{"/media/usb key/a", "/media/usb key/"}, Case{"relative/path", ""}, Case{"", ""}})
    EXPECT_EQ(DriveOfPath(roots, c.path), c.drive) << c.path;
  // With no "/" among the roots, an unmatched absolute path has no drive either.
  EXPECT_EQ(DriveOfPath({"/home/"}, "/etc"), "");
  EXPECT_EQ(ExpandHome("~/docs", "/home/u"), "/home/u/docs");
  // The home's trailing slash is dropped. "~other" stays as it is, since only "~" and "~/" expand.
  EXPECT_EQ(ExpandHome("~", "/home/u/"), "/home/u");
  EXPECT_EQ(ExpandHome("~other/x", "/home/u"), "~other/x");
  EXPECT_EQ(ExpandHome("/abs", "/home/u"), "/abs");
}

TEST(Drives, DriveKeyEscapesLikeSystemdEscapePath) {
  struct Case {
    const char* mount;
    const char* key;
  };
  // Expected keys follow systemd-escape --path. Outer and repeated slashes go, and inner ones
  // become '-', so '-' itself becomes \x2d. A leading '.' becomes \x2e, while an inner ".c" stays.
  // Space, backslash and non-ASCII bytes become lowercase \xNN, and ':', '_' and '.' stay. "/"
  // alone gives "-".
  for (Case c :
       {Case{"/", "-"}, Case{"/home", "home"}, Case{"/home/", "home"}, Case{"/media/usb key", "media-usb\\x20key"},
        Case{"/a-b/.c/\xC3\xA9", "a\\x2db-.c-\\xc3\\xa9"}, Case{"/.hidden", "\\x2ehidden"}, Case{"//a//b/", "a-b"},
        Case{"/a:b_c.d", "a:b_c.d"}, Case{"/a\\b", "a\\x5cb"}})
    EXPECT_EQ(DriveKey(c.mount), c.key) << c.mount;
}

// Reads the host's real mount table, so the test checks only what holds on any host: "/" comes
// first in mount-point order and no pseudo type is listed.
TEST(Drives, RealMountTableListsTheRootVolume) {
  PosixFileSystem& fs = PosixFileSystem::Instance();
  std::vector<MountRecord> v = ListVolumes(fs);
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v[0].mountPoint, "/");
  for (const MountRecord& m : v) EXPECT_FALSE(IsPseudoFileSystem(m.fsType)) << m.mountPoint;
  DriveInfo info;
  ASSERT_TRUE(ReadDriveInfo(fs, "/", info));
  EXPECT_EQ(info.rootPath, "/");
  EXPECT_GT(info.clusterSize, 0u);
  EXPECT_GT(info.totalClusters, 0u);
  EXPECT_FALSE(info.fsName.empty());
  // DriveOfPath works only on the root list it is given and never reads the file system.
  EXPECT_EQ(DriveOfPath({"/", "/dev/shm/"}, "/dev/shm/x"), "/dev/shm/");
}

}  // namespace
}  // namespace ambrel
