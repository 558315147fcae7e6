// The window's event loop while it shows a folder of a million files with its files shown
// (ファイルも表示): the longest gap between two ticks of a 1 ms timer of the window's loop,
// phase by phase: the scan that reads the folder and shows it, sorts by a few keys (as a
// header click sorts), files off and on again, rebuilds as the refreshes make them, and a
// second scan of the volume running beside the folder shown (its 800 ms refreshes sort
// the rows again). Beside them, how long du, ncdu, gdu and ls take over the same folder.
//
// The folder lives in an ext4 image capped at 2 GiB (files have sizes but no data), made
// once under the bench data folder and loop-mounted for the run. Release build, Qt
// offscreen, as root (the loop mount). Usage: bench_huge_folder [files] [data folder]
// (default 1000000, /work/benchdata/listing).
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/Mainform.h"
#include "bench/gap_meter.h"
#include "session/BackgroundListing.h"
#include "view/NameOrder.h"
#include "view/Rows.h"

using namespace ambrel;
using ambrel_bench::GapMeter;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// The time a command takes, its output dropped; -1 when it failed or is not there.
double TimeOf(const std::string& command) {
  const auto t = Clock::now();
  if (!Run(command + " >/dev/null 2>&1")) return -1;
  return Seconds(t);
}

// The image with the folder of files files, mounted at mnt; false when it cannot be had.
bool MountFolder(const std::string& data, const std::string& mnt, int files) {
  const std::string image = data + "/huge-" + std::to_string(files) + ".img";
  ::mkdir(data.c_str(), 0755);
  ::mkdir(mnt.c_str(), 0755);
  Run("umount '" + mnt + "' 2>/dev/null");
  const bool made = ::access(image.c_str(), F_OK) == 0;
  if (!made && !Run("truncate -s 2G '" + image + "' && mkfs.ext4 -q -N " + std::to_string(files + 10000) +
                    " -O ^has_journal '" + image + "'"))
    return false;
  if (!Run("mount -o loop '" + image + "' '" + mnt + "'")) return false;
  if (::access((mnt + "/.complete").c_str(), F_OK) == 0) return true;
  std::printf("making %d files in %s/huge (once)...\n", files, mnt.c_str());
  std::fflush(stdout);
  ::mkdir((mnt + "/huge").c_str(), 0755);
  for (int i = 0; i < files; ++i) {
    // Names in an order of their own, sizes without data of many kinds, dates that differ.
    const int n = static_cast<int>((static_cast<int64_t>(i) * 7919) % files);
    const std::string path = mnt + "/huge/file-" + std::to_string(n) + (n % 3 == 0 ? ".jpg" : ".txt");
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    if (::ftruncate(fd, static_cast<off_t>(n % 1009) * 4096) != 0) return false;
    const timespec times[2] = {{1600000000 + n, 0}, {1600000000 + (n * 37) % 100000000, 0}};
    ::futimens(fd, times);
    ::close(fd);
  }
  const int fd = ::open((mnt + "/.complete").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ::close(fd);
  Run("sync");
  return true;
}

// Runs the window's loop until done holds (at most limit seconds); false on time out.
bool Serve(const std::function<bool()>& done, double limit = 600) {
  const auto t = Clock::now();
  while (!done()) {
    if (Seconds(t) > limit) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Whether the rows show the folder's files whole and nothing is under way.
bool FilesShown(TForm1& form, int files) {
  const RowList& rows = form.session().rows();
  return BackgroundListing::Pending() == 0 && rows.rowCount - rows.folderEnd >= files;
}

// Whether the file rows are in the order of key (names, size, occupied size, date).
bool InOrder(const RowList& rows, int key, bool reversed) {
  for (int32_t i = rows.folderEnd + 1; i < rows.rowCount; ++i) {
    const RowRef a = rows.rows[static_cast<std::size_t>(i - 1)], b = rows.rows[static_cast<std::size_t>(i)];
    int c = 0;  // < 0: a comes first in the natural order
    switch (key) {
      case 0: c = CompareNames(RowName(a), RowName(b)); break;
      case 6: c = RowSize(a).value() > RowSize(b).value() ? -1 : RowSize(a).value() < RowSize(b).value(); break;
      case 7:
        c = RowOccupied(a).value() > RowOccupied(b).value() ? -1 : RowOccupied(a).value() < RowOccupied(b).value();
        break;
      default: c = RowModified(a) > RowModified(b) ? -1 : RowModified(a) < RowModified(b); break;
    }
    if (reversed ? c < 0 : c > 0) return false;
  }
  return rows.rowCount > rows.folderEnd;
}

// Posts what a command does into the window's loop, as a click would come.
void Post(TForm1& form, std::function<void()> command) { QTimer::singleShot(0, &form, std::move(command)); }

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int files = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const std::string data = argc > 2 ? argv[2] : "/work/benchdata/listing";
  const std::string mnt = data + "/mnt";
  if (!MountFolder(data, mnt, files)) {
    std::fprintf(stderr, "cannot make or mount the folder's image under %s (root needed)\n", data.c_str());
    return 1;
  }
  const std::string folder = mnt + "/huge";
  char programTmpl[] = "/tmp/ambrel-bench-huge-XXXXXX";
  if (!::mkdtemp(programTmpl)) return 1;
  const std::string programDir = programTmpl;
  {
    FILE* ini = std::fopen((programDir + "/Ambrel.ini").c_str(), "wb");
    std::fputs("[Option]\r\nShowFile=1\r\nAutoSort=1\r\nSortKey=0\r\nLastDrive=0\r\n", ini);
    std::fclose(ini);
  }

  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) < 0) load[0] = -1;
  std::printf("folder of %d files (ext4 image, loop-mounted), load average at the start: %.2f\n", files, load[0]);
  Run("sync; echo 3 > /proc/sys/vm/drop_caches");
  std::printf("  du -s (cold)             %7.2f s\n", TimeOf("du -s '" + folder + "'"));
  std::printf("  du -s (warm)             %7.2f s\n", TimeOf("du -s '" + folder + "'"));
  std::printf("  ncdu -o (warm)           %7.2f s\n", TimeOf("ncdu -0 -o /dev/null '" + folder + "'"));
  std::printf("  gdu -n (warm)            %7.2f s\n", TimeOf("gdu -n -p '" + folder + "'"));
  std::printf("  ls -l, sorted by size    %7.2f s\n", TimeOf("ls -l -S '" + folder + "'"));
  std::printf("  ls -l, sorted by name    %7.2f s\n", TimeOf("ls -l '" + folder + "'"));

  StartOptions o;
  o.programDir = programDir;
  TForm1 form(o);
  form.resize(900, 700);
  form.show();
  QApplication::processEvents();
  GapMeter meter(1);
  std::printf("window (Release, offscreen): longest event-loop gap per phase\n");
  const auto phase = [&](const char* name, const std::function<void()>& command, const std::function<bool()>& done,
                         const char* check = "") {
    meter.Reset();
    const auto t = Clock::now();
    bool ran = false;
    Post(form, [&] {
      command();
      ran = true;
    });
    const bool ok = Serve([&] { return ran && done(); });
    const double took = Seconds(t);
    // What was announced last (the rows taking a sorted order) runs too.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    std::printf("  %-44s %7.1f ms gap   (done after %.2f s%s%s)\n", name, meter.LongestMs(), took,
                ok ? "" : ", timed out", check);
    std::fflush(stdout);
  };
  Session& session = form.session();
  const auto sorted = [&] { return FilesShown(form, files); };

  phase(
      "scan of the volume, the folder shown",
      [&] {
        form.ui().CB1->setEditText(QString::fromStdString(folder));
        form.ui().BtStart->click();
      },
      [&] { return session.State() == 0 && sorted(); });
  for (const auto& [key, reversed, name] :
       {std::tuple{6, false, "sort by size (header click)"}, std::tuple{11, false, "sort by date modified"},
        std::tuple{7, true, "sort by occupied size, reversed"}, std::tuple{0, false, "sort by name"}}) {
    phase(
        name, [&, key = key, reversed = reversed] { SortRows(session.rows(), key, reversed, session.RowsCtx()); },
        sorted);
    std::printf("    file rows %s\n", InOrder(session.rows(), key, reversed) ? "in order" : "NOT IN ORDER");
  }
  phase(
      "files off",
      [&] {
        session.settings().ShowFile = 0;
        session.RebuildRows();
      },
      [&] { return session.rows().rowCount == session.rows().folderEnd; });
  phase(
      "files on again",
      [&] {
        session.settings().ShowFile = 1;
        session.RebuildRows();
      },
      sorted);
  int rebuilt = 0;
  phase(
      "5 rebuilds, 100 ms apart (each lists anew)",
      [&] {
        for (int i = 0; i < 5; ++i)
          QTimer::singleShot(100 * i, &form, [&] {
            session.RebuildRows();
            ++rebuilt;
          });
      },
      [&] { return rebuilt == 5 && sorted(); });
  phase(
      "a second scan running beside (refreshes sort)",
      [&] {
        form.ui().CB1->setEditText(QString::fromStdString(folder));
        form.ui().BtStart->click();
      },
      [&] { return session.State() == 0 && sorted(); });
  std::printf("  the last 800 ms refresh took %.1f ms (sort and repaint); %d refreshes in all\n",
              form.refreshBusyLastMs, form.refreshCount);
  form.close();
  QApplication::processEvents();
  Run("umount '" + mnt + "'");
  Run("rm -rf '" + programDir + "'");
  return 0;
}
