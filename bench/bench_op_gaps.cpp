// The window's event loop while a folder operation works, beside the operation's time as
// the plain call takes it (what the window did before operations ran on a worker, blocking
// its loop throughout): a folder of a million files deleted for good, and 2 GB moved to
// another volume (/dev/shm -> /tmp, flushed). A 5 ms timer runs in the window's loop; the
// longest gap between two of its ticks is the longest the window went without serving an
// event. Release build, Qt offscreen. Usage: bench_op_gaps [folders] [files per folder]
// [MB to move] [window-first] (default 1000 x 1000, 2048; the plain call first).
#include <fcntl.h>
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
#include <string>
#include <vector>

#include "app/FolderOps.h"
#include "app/Mainform.h"
#include "app/MoveFile.h"
#include "bench/gap_meter.h"
#include "platform/FileOps.h"

using namespace ambrel;
using ambrel_bench::GapMeter;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// folders folders of files empty files each, below root.
void MakeManyFiles(const std::string& root, int folders, int files) {
  ::mkdir(root.c_str(), 0755);
  for (int i = 0; i < folders; ++i) {
    const std::string d = root + "/d" + std::to_string(i);
    ::mkdir(d.c_str(), 0755);
    for (int k = 0; k < files; ++k) {
      const int fd = ::open((d + "/f" + std::to_string(k)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
  }
}

// mb MiB of real data (no holes) in files of 16 MiB below root.
void MakeData(const std::string& root, int mb) {
  ::mkdir(root.c_str(), 0755);
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
  for (int f = 0; f * 16 < mb; ++f) {
    const int fd = ::open((root + "/part" + std::to_string(f)).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (int k = 0; k < 16 && f * 16 + k < mb; ++k) {
      block[0] = static_cast<char>(k + f);
      if (::write(fd, block.data(), block.size()) < 0) break;
    }
    ::close(fd);
  }
}

void RemoveTree(const std::string& path) {
  if (std::system(("rm -rf '" + path + "'").c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", path.c_str());
}

// A window whose tree holds folder, read by a scan that is stopped once folder is read.
std::unique_ptr<TForm1> WindowOver(const std::string& programDir, const std::string& folder) {
  StartOptions o;
  o.programDir = programDir;
  auto form = std::make_unique<TForm1>(o);
  form->show();
  form->session().settings().SilentDel = 1;
  form->ui().CB1->setEditText(QString::fromStdString(folder));
  form->ui().BtStart->click();
  while (true) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    FolderTree& tree = form->session().tree();
    if (!tree.HasTree()) continue;
    MutexLock lock(tree.Mutex());
    const NodeRef n = tree.FindDeepest(folder);
    if (tree.PathOf(n) == folder && !tree.node(n).has(kNodeIncomplete)) break;
  }
  if (form->session().State() != 0) form->ui().BtStart->click();
  QApplication::processEvents();
  return form;
}

// The folder at path as the target of the next command (as the treemap's menu sets it).
void Target(TForm1& form, const std::string& path) {
  FolderTree& tree = form.session().tree();
  NodeRef n = kNullNode;
  uint64_t size = 0;
  {
    MutexLock lock(tree.Mutex());
    n = tree.FindDeepest(path);
    size = tree.node(n).size().value();
  }
  static_cast<FolderOps*>(form.folderOps.get())->SetMenuTarget(RowTarget{path, n, size});
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int folders = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int files = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int mb = argc > 3 ? std::atoi(argv[3]) : 2048;
  char tmpTmpl[] = "/tmp/ambrel-bench-gaps-XXXXXX";
  char shmTmpl[] = "/dev/shm/ambrel-bench-gaps-XXXXXX";
  if (!::mkdtemp(tmpTmpl) || !::mkdtemp(shmTmpl)) return 1;
  const std::string tmp = tmpTmpl, shm = shmTmpl;
  ::mkdir((tmp + "/program").c_str(), 0755);

  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) < 0) load[0] = -1;
  std::printf("load average at the start: %.2f (the machine's other work slows both routes alike)\n", load[0]);
  std::printf("delete for good: %d folders x %d empty files on /tmp (ext4)\n", folders, files);
  // The two runs in the order asked for ("window-first" as the fourth argument), so that
  // what the first leaves on the disk can be told from the route.
  const bool windowFirst = argc > 4 && std::string(argv[4]) == "window-first";
  FileOpReport r;
  double plain = 0, windowed = 0, gap = 0;
  auto plainDelete = [&] {
    MakeManyFiles(tmp + "/t", folders, files);
    std::system("sync");
    const auto t = Clock::now();
    r = RemoveItems(CaptureItems({tmp + "/t"}).items);
    plain = Seconds(t);
  };
  auto windowDelete = [&] {
    MakeManyFiles(tmp + "/t", folders, files);
    std::system("sync");
    auto form = WindowOver(tmp + "/program", tmp + "/t");
    Target(*form, tmp + "/t");
    GapMeter meter;
    const auto t = Clock::now();
    static_cast<FolderOps*>(form->folderOps.get())->DeleteFolders(true, false);
    windowed = Seconds(t);
    gap = meter.LongestMs();
    form->close();
  };
  if (windowFirst) {
    windowDelete();
    plainDelete();
  } else {
    plainDelete();
    windowDelete();
  }
  std::printf("  plain call (the window blocked throughout): %.2f s (%s)\n", plain,
              r.AllDone() ? "all gone" : "stayed");
  std::printf("  through the window on its worker: %.2f s (%.2fx), longest event-loop gap %.1f ms (%s)\n", windowed,
              windowed / plain, gap, ::access((tmp + "/t").c_str(), F_OK) != 0 ? "all gone" : "stayed");

  std::printf("move across volumes: %d MiB of data in 16 MiB files, /dev/shm -> /tmp\n", mb);
  MakeData(shm + "/m", mb);
  auto t0 = Clock::now();
  r = MoveItems(CaptureItems({shm + "/m"}).items, tmp + "/plain");
  const double movePlain = Seconds(t0);
  RemoveTree(tmp + "/plain");
  std::system("sync");
  MakeData(shm + "/m", mb);
  double moveWindowed = 0, moveGap = 0;
  {
    auto form = WindowOver(tmp + "/program", shm + "/m");
    Target(*form, shm + "/m");
    auto* ops = static_cast<FolderOps*>(form->folderOps.get());
    TForm4* dialog = ops->MoveDialog();
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      if (!dialog->isVisible()) return;
      answer.stop();
      dialog->CB1->setEditText(QString::fromStdString(tmp + "/windowed"));
      dialog->B03->click();
    });
    answer.start();
    // The dialog's own wait is the person's, not the operation's: the meter starts after it.
    std::unique_ptr<GapMeter> meter;
    QObject::connect(dialog, &QDialog::accepted, [&] { meter = std::make_unique<GapMeter>(); });
    t0 = Clock::now();
    ops->MoveFolders();
    moveWindowed = Seconds(t0);
    moveGap = meter ? meter->LongestMs() : -1;
    form->close();
  }
  std::printf("  plain call (the window blocked throughout): %.2f s (%s)\n", movePlain,
              r.AllDone() ? "all moved" : "stayed");
  std::printf("  through the window on its worker: %.2f s (%.2fx), longest event-loop gap %.1f ms (%s)\n", moveWindowed,
              moveWindowed / movePlain, moveGap, ::access((shm + "/m").c_str(), F_OK) != 0 ? "all moved" : "stayed");
  RemoveTree(tmp);
  RemoveTree(shm);
  return 0;
}
