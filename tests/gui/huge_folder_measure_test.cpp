// A measurement, not a timed test (disabled; run it by name, in a Release build for the
// real figures):
//   tests/ambrel_gui_tests --gtest_also_run_disabled_tests --gtest_filter='*HugeFolderMeasure*'
// It shows a folder of 1,000,000 files (made once in /tmp/ambrel-huge-folder) with files
// shown, rebuilds its rows ten times as refreshes do, and prints the longest gap between
// two turns of the window's event loop (a 1 ms timer notes each turn) and how long the
// file rows took to appear.
#include <QElapsedTimer>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>

#include "gui_support.h"

namespace ambrel::testing {
namespace {

TEST(HugeFolderMeasure, DISABLED_MillionFilesShownWithFiles) {
  const std::string folder = "/tmp/ambrel-huge-folder";
  constexpr int kFiles = 1000000;
  if (!std::filesystem::exists(folder + "/.complete")) {
    std::filesystem::create_directories(folder);
    for (int i = 0; i < kFiles; ++i) {
      const int fd = ::open((folder + "/file-" + std::to_string(i) + ".dat").c_str(), O_CREAT | O_WRONLY, 0644);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
    WriteText(folder + "/.complete", "");
  }
  TempDir programTemp("/tmp", "gui");
  WriteText(programTemp.path + "/Ambrel.ini", "[Option]\r\nShowFile=1\r\nAutoSort=1\r\nSortKey=0\r\n");
  StartOptions o;
  o.programDir = programTemp.path;
  TForm1 form(o);
  form.resize(900, 700);
  form.show();
  Settle();

  // The gaps between turns of the event loop.
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.elapsed(), longest = 0;
  QTimer tick;
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  tick.start();

  form.ui().CB1->setEditText(QString::fromStdString(folder));
  QElapsedTimer shown;
  shown.start();
  form.ui().BtStart->click();
  ASSERT_TRUE(WaitUntil([&] { return form.session().rows().rowCount >= kFiles; }, 600000));
  const qint64 firstShown = shown.elapsed();
  const qint64 longestWhileShowing = longest;
  longest = 0;
  last = clock.elapsed();
  for (int i = 0; i < 10; ++i) {
    form.session().RebuildRows();
    WaitUntil([] { return BackgroundListing::Pending() == 0; }, 60000);
    QApplication::processEvents();
  }
  std::printf(
      "[ figure ] folder of %d files: file rows shown after %lld ms; longest event-loop gap %lld ms while "
      "showing, %lld ms over 10 refreshes\n",
      kFiles, static_cast<long long>(firstShown), static_cast<long long>(longestWhileShowing),
      static_cast<long long>(longest));
}

}  // namespace
}  // namespace ambrel::testing
