// File operation figures beside the system tools, on the same generated tree in the same
// run: removal for good (RemoveItems beside rm -rf), the trash on the tree's volume
// (TrashItems, one rename), and a move across volumes (MoveItems beside mv) from /dev/shm
// to /tmp. Usage: bench_file_ops [folders] [files per folder] (default 2000 x 20).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/FileOps.h"

using namespace ambrel;
using Clock = std::chrono::steady_clock;

namespace {

// folders folders of files files each (1 KiB each) in three levels below root.
void MakeTree(const std::string& root, int folders, int files) {
  ::mkdir(root.c_str(), 0755);
  const std::string block(1024, 'x');
  for (int i = 0; i < folders; ++i) {
    std::string a = root + "/g" + std::to_string(i % 20);
    std::string b = a + "/d" + std::to_string(i);
    ::mkdir(a.c_str(), 0755);
    ::mkdir(b.c_str(), 0755);
    for (int k = 0; k < files; ++k) std::ofstream(b + "/f" + std::to_string(k) + ".dat") << block;
  }
}

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double Run(const std::string& cmd) {
  auto t0 = Clock::now();
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
  return Seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
  const int folders = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int files = argc > 2 ? std::atoi(argv[2]) : 20;
  char shmTmpl[] = "/dev/shm/ambrel-bench-ops-XXXXXX";
  char tmpTmpl[] = "/tmp/ambrel-bench-ops-XXXXXX";
  if (!::mkdtemp(shmTmpl) || !::mkdtemp(tmpTmpl)) return 1;
  const std::string shm = shmTmpl, tmp = tmpTmpl;
  const long entries = static_cast<long>(folders) * (files + 1);
  std::printf("tree: %d folders x %d files of 1 KiB (%ld entries) on /dev/shm\n", folders, files, entries);

  MakeTree(shm + "/t", folders, files);
  auto t0 = Clock::now();
  FileOpReport r = RemoveItems(CaptureItems({shm + "/t"}).items);
  const double ours = Seconds(t0);
  MakeTree(shm + "/t", folders, files);
  const double rm = Run("rm -rf '" + shm + "/t'");
  std::printf("remove for good: RemoveItems %.3f s (%s)   rm -rf %.3f s\n", ours,
              r.AllDone() ? "all gone" : "some stayed", rm);

  MakeTree(shm + "/t", folders, files);
  ::setenv("XDG_DATA_HOME", (shm + "/data").c_str(), 1);
  ::mkdir((shm + "/data").c_str(), 0700);
  t0 = Clock::now();
  r = TrashItems(CaptureItems({shm + "/t"}).items);
  std::printf("to the trash (same volume): TrashItems %.4f s (%s)\n", Seconds(t0), r.AllDone() ? "done" : "stayed");

  MakeTree(shm + "/t", folders, files);
  t0 = Clock::now();
  r = MoveItems(CaptureItems({shm + "/t"}).items, tmp + "/ours");
  const double moveOurs = Seconds(t0);
  MakeTree(shm + "/t", folders, files);
  ::mkdir((tmp + "/mv").c_str(), 0755);
  const double mv = Run("mv '" + shm + "/t' '" + tmp + "/mv/'");
  std::printf("move across volumes /dev/shm -> /tmp: MoveItems %.3f s (%s)   mv %.3f s\n", moveOurs,
              r.AllDone() ? "all moved" : "some stayed", mv);

  Run("rm -rf '" + shm + "' '" + tmp + "'");
  return 0;
}
