// The window's event loop while a folder operation works, beside the operation's time as
// the plain call takes it (what the window did before operations ran on a worker, blocking
// its loop throughout): a folder of a million files deleted for good, and 2 GB moved to
// another volume (/dev/shm -> an ext4 image, flushed). A 5 ms timer runs in the window's
// loop; the longest gap between two of its ticks is the longest the window went without
// serving an event.
//
// The two routes run alternately, round after round (plain first in even rounds, the
// window first in odd ones), each from the same state: the folder of a million files is a
// fresh copy of one ext4 image made once (size-capped and loop-mounted, so the disk cannot
// fill), read by the window's scan before either route acts on it, so that both find the
// same disk, the same caches and the same tree in memory; the move's destination is a
// freshly made ext4 image. Each round is printed, then the medians.
//
// Release build, Qt offscreen, root (mount). Usage:
//   bench_op_gaps [work-dir] [rounds] [folders] [files per folder] [MB to move]
// (default /tmp/ambrel-bench-gaps 3 1000 1000 2048). The image of the million files stays
// in work-dir for the next run.
#include <fcntl.h>
#include <sys/resource.h>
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

// The processor time the process has used (all its threads, user and system), in s: the
// work a route does, which the machine's other load does not stretch as it does the wall
// clock.
double CpuSeconds() {
  struct rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool Run(const std::string& cmd) {
  if (std::system(cmd.c_str()) == 0) return true;
  std::fprintf(stderr, "failed: %s\n", cmd.c_str());
  return false;
}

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

// An ext4 image of size made at img and mounted at dir; the inode tables are written now
// (no lazy init working beside the measure).
bool MountNewExt4(const std::string& img, const std::string& dir, const std::string& size, const std::string& inodes) {
  return Run("rm -f '" + img + "' && truncate -s " + size + " '" + img + "' && mkfs.ext4 -q -F " + inodes +
             " -E lazy_itable_init=0,lazy_journal_init=0 '" + img + "' && mkdir -p '" + dir + "' && mount -o loop '" +
             img + "' '" + dir + "'");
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
  for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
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

struct Figures {
  double plain = 0, windowed = 0, worker = 0, gap = 0, gapAt = 0;
  double plainCpu = 0, windowCpu = 0;  // processor time of the process meanwhile
  bool plainDone = false, windowDone = false;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void PrintRound(const char* what, int round, bool plainFirst, const Figures& f) {
  std::printf(
      "  %s round %d (%s first): plain %.2f s%s, window %.2f s%s (%.3fx; worker until %.2f s), longest gap %.1f ms "
      "(ending at %.2f s); processor time plain %.2f s, window %.2f s (%.3fx)\n",
      what, round + 1, plainFirst ? "plain" : "window", f.plain, f.plainDone ? "" : " NOT DONE", f.windowed,
      f.windowDone ? "" : " NOT DONE", f.windowed / f.plain, f.worker, f.gap, f.gapAt, f.plainCpu, f.windowCpu,
      f.windowCpu / f.plainCpu);
  std::fflush(stdout);
}

void PrintMedians(const char* what, const std::vector<Figures>& all) {
  std::vector<double> plain, windowed, ratio, gap, cpuRatio;
  for (const Figures& f : all) {
    plain.push_back(f.plain);
    windowed.push_back(f.windowed);
    ratio.push_back(f.windowed / f.plain);
    gap.push_back(f.gap);
    cpuRatio.push_back(f.windowCpu / f.plainCpu);
  }
  std::printf(
      "  %s medians: plain %.2f s, window %.2f s, ratio %.3fx (max %.3fx), longest gap %.1f ms (max %.1f ms), "
      "processor time ratio %.3fx\n",
      what, Median(plain), Median(windowed), Median(ratio), *std::max_element(ratio.begin(), ratio.end()), Median(gap),
      *std::max_element(gap.begin(), gap.end()), Median(cpuRatio));
}

void PrintLoad(const char* when) {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) < 0) load[0] = -1;
  std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::string work = argc > 1 ? argv[1] : "/tmp/ambrel-bench-gaps";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const int folders = argc > 3 ? std::atoi(argv[3]) : 1000;
  const int files = argc > 4 ? std::atoi(argv[4]) : 1000;
  const int mb = argc > 5 ? std::atoi(argv[5]) : 2048;
  const std::string vol = work + "/vol", program = work + "/program";
  if (!Run("mkdir -p '" + vol + "' '" + program + "'")) return 1;
  Run("mountpoint -q '" + vol + "' && umount '" + vol + "'; true");
  PrintLoad("at the start");

  // The image of the million files, made once and kept.
  const std::string shape = std::to_string(folders) + "x" + std::to_string(files);
  const std::string tmpl = work + "/many-" + shape + ".img", run = work + "/run.img";
  if (::access(tmpl.c_str(), F_OK) != 0) {
    std::printf("making %s\n", tmpl.c_str());
    const uint64_t inodes = static_cast<uint64_t>(folders) * (files + 1) + 10000;
    const std::string part = tmpl + ".part";
    if (!MountNewExt4(part, vol, std::to_string(inodes / 1000000 + 1) + "G", "-N " + std::to_string(inodes))) return 1;
    MakeManyFiles(vol + "/t", folders, files);
    if (!Run("umount '" + vol + "' && mv '" + part + "' '" + tmpl + "'")) return 1;
  }

  std::printf("delete for good: %d folders x %d empty files on a loop-mounted ext4 image, %d rounds\n", folders, files,
              rounds);
  std::vector<Figures> deletes;
  for (int round = 0; round < rounds; ++round) {
    Figures f;
    const bool plainFirst = round % 2 == 0;
    for (int k = 0; k < 2; ++k) {
      const bool plain = (k == 0) == plainFirst;
      if (!Run("cp --sparse=always '" + tmpl + "' '" + run + "' && mount -o loop '" + run + "' '" + vol + "' && sync"))
        return 1;
      const std::string t = vol + "/t";
      {
        auto form = WindowOver(program, t);
        if (plain) {
          // What the window did before the worker: the call on its own thread.
          const double c0 = CpuSeconds();
          const auto t0 = Clock::now();
          const FileOpReport r = RemoveItems(CaptureItems({t}).items);
          f.plain = Seconds(t0);
          f.plainCpu = CpuSeconds() - c0;
          f.plainDone = r.AllDone();
        } else {
          Target(*form, t);
          auto* ops = static_cast<FolderOps*>(form->folderOps.get());
          GapMeter meter([ops] { return ops->Running(); });
          const double c0 = CpuSeconds();
          const auto t0 = Clock::now();
          ops->DeleteFolders(true, false);
          f.windowed = Seconds(t0);
          f.windowCpu = CpuSeconds() - c0;
          meter.Close();
          f.gap = meter.LongestMs();
          f.gapAt = meter.LongestAtS();
          f.worker = meter.RunningUntilS();
          f.windowDone = ::access(t.c_str(), F_OK) != 0;
        }
        form->close();
      }
      if (!Run("umount '" + vol + "' && rm -f '" + run + "'")) return 1;
    }
    PrintRound("delete", round, plainFirst, f);
    deletes.push_back(f);
  }
  PrintMedians("delete", deletes);
  PrintLoad("after the deletes");

  std::printf("move across volumes: %d MiB of data in 16 MiB files, /dev/shm -> a fresh ext4 image, %d rounds\n", mb,
              rounds);
  char shmTmpl[] = "/dev/shm/ambrel-bench-gaps-XXXXXX";
  if (!::mkdtemp(shmTmpl)) return 1;
  const std::string shm = shmTmpl, source = shm + "/m", dest = work + "/move.img";
  std::vector<Figures> moves;
  for (int round = 0; round < rounds; ++round) {
    Figures f;
    const bool plainFirst = round % 2 == 0;
    for (int k = 0; k < 2; ++k) {
      const bool plain = (k == 0) == plainFirst;
      MakeData(source, mb);
      if (!MountNewExt4(dest, vol, std::to_string(mb / 1024 + 2) + "G", "") || !Run("sync")) return 1;
      {
        auto form = WindowOver(program, source);
        if (plain) {
          // What the window did before the worker: the check and the move on its own thread.
          const double c0 = CpuSeconds();
          const auto t0 = Clock::now();
          const std::vector<FileItem> items = CaptureItems({source}).items;
          const MovePlan p = PlanMove(items, vol + "/m");
          const FileOpReport r = MoveItems(items, vol + "/m", p.existing);
          f.plain = Seconds(t0);
          f.plainCpu = CpuSeconds() - c0;
          f.plainDone = r.AllDone();
        } else {
          Target(*form, source);
          auto* ops = static_cast<FolderOps*>(form->folderOps.get());
          TForm4* dialog = ops->MoveDialog();
          QTimer answer;
          answer.setInterval(5);
          QObject::connect(&answer, &QTimer::timeout, [&] {
            if (!dialog->isVisible()) return;
            answer.stop();
            dialog->CB1->setEditText(QString::fromStdString(vol + "/m"));
            dialog->B03->click();
          });
          answer.start();
          // The dialog's own wait is the person's, not the operation's: the clock and the
          // meter start when it is answered.
          std::unique_ptr<GapMeter> meter;
          Clock::time_point t0;
          double c0 = 0;
          QObject::connect(dialog, &QDialog::accepted, [&] {
            meter = std::make_unique<GapMeter>([ops] { return ops->Running(); });
            c0 = CpuSeconds();
            t0 = Clock::now();
          });
          ops->MoveFolders();
          f.windowed = Seconds(t0);
          f.windowCpu = CpuSeconds() - c0;
          if (meter) {
            meter->Close();
            f.gap = meter->LongestMs();
            f.gapAt = meter->LongestAtS();
            f.worker = meter->RunningUntilS();
          }
          f.windowDone = ::access(source.c_str(), F_OK) != 0;
        }
        form->close();
      }
      if (!Run("umount '" + vol + "' && rm -rf '" + source + "' '" + dest + "'")) return 1;
    }
    PrintRound("move", round, plainFirst, f);
    moves.push_back(f);
  }
  PrintMedians("move", moves);
  PrintLoad("at the end");
  Run("rm -rf '" + shm + "'");
  return 0;
}
