// A measurement, not a timed test (disabled; run it by name in a Release build):
//   tests/ambrel_gui_tests --gtest_also_run_disabled_tests --gtest_filter='*RefreshMeasure*'
// It shows a folder of 10,000 subfolders with AutoSort on while a scan of the volume runs
// (the folder's subfolders first, then the rest of the volume, which holds the medium
// benchmark tree when bench_scan has built it in /tmp/ambrel-bench) and prints the
// longest and the mean time the interface thread spent in one 800 ms refresh (the sort of
// the rows and the repaint of the visible cells).
#include <cstdio>

#include "gui_support.h"
#include "view/Rows.h"

namespace ambrel::testing {
namespace {

TEST(RefreshMeasure, DISABLED_WideFolderDuringAScan) {
  const std::string base = "/tmp/ambrel-refresh-window";
  const std::string folder = base + "/tenk";
  if (!std::filesystem::exists(folder + "/.complete")) {
    for (int i = 0; i < 10000; ++i) {
      const std::string sub = folder + "/sub" + std::to_string(i);
      WriteFile(sub + "/f.bin", static_cast<std::size_t>((i * 7919) % 20000));
    }
    WriteText(folder + "/.complete", "");
  }
  TempDir programTemp("/tmp", "gui");
  const std::string programDir = programTemp.path;
  WriteText(programDir + "/Ambrel.ini", "[Option]\r\nAutoSort=1\r\nSortKey=6\r\n");
  StartOptions o;
  o.programDir = programDir;
  {
    TForm1 form(o);
    form.resize(900, 700);
    form.show();
    Settle();
    form.ui().CB1->setEditText(QString::fromStdString(folder));
    form.ui().BtStart->click();
    ASSERT_TRUE(WaitUntil([&] { return form.session().rows().rowCount >= 10000; }, 60000));
    const int ticks = 25;
    std::vector<double> busy;
    int seen = form.refreshCount;
    while (static_cast<int>(busy.size()) < ticks && form.session().State() != 0) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      if (form.refreshCount != seen) {
        seen = form.refreshCount;
        busy.push_back(form.refreshBusyLastMs);
      }
    }
    const uint64_t folders = form.session().scanner().Counters().foldersRead;
    form.ui().BtStart->click();  // stop
    double sum = 0, max = 0;
    for (double b : busy) {
      sum += b;
      max = std::max(max, b);
    }
    std::printf("refreshes measured: %zu, rows: %d, folders read meanwhile: %llu\n", busy.size(),
                form.session().rows().rowCount, static_cast<unsigned long long>(folders));
    std::printf("interface thread busy per refresh (sort + repaint): longest %.1f ms, mean %.1f ms\n", max,
                busy.empty() ? 0.0 : sum / static_cast<double>(busy.size()));
    form.close();
  }
}

}  // namespace
}  // namespace ambrel::testing
