// Mounts that do not answer: the bounded calls, the volumes and a volume's figures on a
// real FUSE mount that hangs, and ambrel-scan's end on one.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/BoundedCall.h"
#include "platform/FileSystem.h"
#include "platform/Volumes.h"
#include "tests/slow_fs.h"
#include "tests/temp_dir.h"

namespace ambrel {
namespace {

using std::chrono::milliseconds;

// A gate a call waits at until the test opens it: a call that "hangs" for as long as the
// test wants, without any timing of its own.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void Open() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return open; });
  }
};

// Waits (10 s at most) until key answers again.
bool AnswersAgain(const std::string& key) {
  for (int i = 0; i < 1000 && KeyNotAnswering(key); ++i) std::this_thread::sleep_for(milliseconds(10));
  return !KeyNotAnswering(key);
}

TEST(BoundedCallTest, AnswerInTimeNoneAfterAndTheKeyWaitsForTheLeftBehindCall) {
  // In time: the answer.
  EXPECT_EQ(CallWithin<int>("bounded-a", milliseconds(10000), [] { return 7; }), std::optional<int>(7));
  EXPECT_FALSE(KeyNotAnswering("bounded-a"));
  // Not in time: no answer, and the key counts as not answering until the call returns.
  auto gate = std::make_shared<Gate>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  EXPECT_EQ(CallWithin<int>("bounded-b", milliseconds(50),
                            [gate, calls] {
                              ++*calls;
                              gate->Pass();
                              return 1;
                            }),
            std::nullopt);
  EXPECT_TRUE(KeyNotAnswering("bounded-b"));
  // A second call on that key is not started: no answer at once, no second thread.
  EXPECT_EQ(CallWithin<int>("bounded-b", milliseconds(10000), [calls] { return ++*calls; }), std::nullopt);
  EXPECT_EQ(calls->load(), 1);
  // Other keys are not held up.
  EXPECT_EQ(CallWithin<int>("bounded-c", milliseconds(10000), [] { return 3; }), std::optional<int>(3));
  // The left-behind call returns: the key answers again.
  gate->Open();
  ASSERT_TRUE(AnswersAgain("bounded-b"));
  EXPECT_EQ(CallWithin<int>("bounded-b", milliseconds(10000), [] { return 5; }), std::optional<int>(5));
}

// A real folder shown through the FUSE file system at a mount point, hung on demand.
class HungMountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.MakeFolder("source"));
    ASSERT_TRUE(dir.MakeFolder("source/a"));
    ASSERT_TRUE(dir.PutFile("source/a/f", 5000));
    ASSERT_TRUE(dir.MakeFolder("mnt"));
    fs = std::make_unique<testing::SlowFs>(dir.file("source"), dir.file("mnt"));
    if (!fs->Mounted()) GTEST_SKIP() << fs->Why();
    SetMountAnswerLimit(milliseconds(500));
  }
  void TearDown() override {
    fs.reset();  // kills the file system: every waiting call returns
    AnswersAgain(MountKey(Root()));
    SetMountAnswerLimit(milliseconds(2000));
  }
  std::string Root() const { return dir.file("mnt") + "/"; }
  const MountRecord* Listed(const std::vector<MountRecord>& v) const {
    for (const MountRecord& m : v)
      if (m.mountPoint == dir.file("mnt")) return &m;
    return nullptr;
  }

  testing::TempDir dir;
  std::unique_ptr<testing::SlowFs> fs;
};

TEST_F(HungMountTest, VolumesAndFiguresGiveUpOnAHungMountAndFollowItWhenItAnswersAgain) {
  FileSystem& real = DefaultFileSystem();
  // Answering: listed with its figures.
  DriveInfo info;
  ASSERT_TRUE(ReadDriveInfo(real, Root(), info));
  EXPECT_FALSE(info.notAnswering);
  EXPECT_GT(info.totalClusters, 0u);
  const MountRecord* m = nullptr;
  std::vector<MountRecord> volumes = ListVolumes(real);
  ASSERT_NE(m = Listed(volumes), nullptr);
  EXPECT_FALSE(m->notAnswering);
  EXPECT_TRUE(VolumeAnswers(real, Root()));

  // Hung: every one of them comes back, saying so; the other volumes are still listed
  // with their figures.
  fs->Hang();
  volumes = ListVolumes(real);
  ASSERT_NE(m = Listed(volumes), nullptr);
  EXPECT_TRUE(m->notAnswering);
  std::size_t answering = 0;
  for (const MountRecord& v : volumes) answering += v.notAnswering ? 0 : 1;
  EXPECT_GT(answering, 0u);
  EXPECT_FALSE(ReadDriveInfo(real, Root(), info));
  EXPECT_TRUE(info.notAnswering);
  EXPECT_EQ(info.rootPath, Root());
  EXPECT_EQ(info.totalClusters, 0u);
  EXPECT_FALSE(VolumeAnswers(real, Root()));

  // Answering again: the calls left behind return, and the volume is read as before.
  fs->Answer();
  ASSERT_TRUE(AnswersAgain(MountKey(Root())));
  EXPECT_TRUE(ReadDriveInfo(real, Root(), info));
  EXPECT_FALSE(info.notAnswering);
}

#ifdef AMBREL_SLOW_FS
// ambrel-scan on a folder of a hung mount ends after its bounded wait with exit 2 and one
// line; answering, it reports the folder.
TEST_F(HungMountTest, AmbrelScanEndsWithTwoOnAHungMount) {
  const std::string scan = std::string(AMBREL_TEST_BINARY_DIR) + "/ambrel-scan";
  if (!std::filesystem::exists(scan)) GTEST_SKIP() << "ambrel-scan was not built";
  const std::string err = dir.file("err");
  // Killed after 60 s should it hang after all, so that the test ends either way.
  const std::string cmd = "timeout -s KILL 60 '" + scan + "' '" + dir.file("mnt/a") + "' > /dev/null 2> '" + err + "'";
  auto run = [&] {
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run(), 0);
  fs->Hang();
  EXPECT_EQ(run(), 2);
  std::FILE* f = std::fopen(err.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, f) != nullptr) text += buffer;
  std::fclose(f);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("does not answer"), std::string::npos) << text;
}
#endif

}  // namespace
}  // namespace ambrel
