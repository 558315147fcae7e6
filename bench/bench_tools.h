// Helpers of the scan benchmarks: running a tool and measuring it, the bare parallel
// walk that gives the floor, process figures, and the scanner's subtree scan as the
// command-line tool runs it.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/SearchDir.h"
#include "settings/Settings.h"
#include "view/Drives.h"

namespace ambrel_bench {

using Clock = std::chrono::steady_clock;

inline long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

inline double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

struct Measure {
  double wall = 0, cpu = 0;
  long peakKb = -1;    // peak resident memory, -1 when not measured
  uint64_t bytes = 0;  // du's total, when the tool is du
};

// Runs a program (no shell), its output parsed for a leading number; wall, CPU and peak
// memory of the child from wait4.
inline Measure RunTool(const std::vector<std::string>& args) {
  Measure m;
  int fds[2];
  if (pipe(fds) != 0) return m;
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(fds[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  m.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  m.cpu = u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
  m.peakKb = u.ru_maxrss;
  m.bytes = std::strtoull(out.c_str(), nullptr, 10);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) m.wall = -1;
  return m;
}

inline Measure RunDu(const std::string& options, const std::string& path) {
  std::vector<std::string> a = {"du", "-s", "-B1"};
  if (!options.empty()) a.push_back(options);
  a.push_back(path);
  return RunTool(a);
}

// The floor: a bare walk with getdents64 and fstatat on n threads sharing a stack of
// open folders, adding up allocations. No tree, no names kept.
inline Measure BareWalk(const std::string& path, int threads) {
  Measure m;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> stack;
  int busy = 0;
  std::atomic<uint64_t> total{0};
  int root = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return m;
  stack.push_back(root);
  double c0 = CpuSeconds();
  auto t0 = Clock::now();
  auto work = [&] {
    std::vector<char> buf(64 * 1024);
    uint64_t sum = 0;
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return !stack.empty() || busy == 0; });
      if (stack.empty()) break;
      int fd = stack.back();
      stack.pop_back();
      ++busy;
      lock.unlock();
      std::vector<int> found;
      long nread;
      while ((nread = syscall(SYS_getdents64, fd, buf.data(), buf.size())) > 0) {
        for (long off = 0; off < nread;) {
          struct Ent {
            uint64_t ino;
            int64_t off;
            unsigned short reclen;
            unsigned char type;
            char name[1];
          };
          auto* d = reinterpret_cast<Ent*>(buf.data() + off);
          off += d->reclen;
          if (d->name[0] == '.' && (d->name[1] == 0 || (d->name[1] == '.' && d->name[2] == 0))) continue;
          struct stat st;
          if (fstatat(fd, d->name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
          sum += static_cast<uint64_t>(st.st_blocks) * 512;
          if (S_ISDIR(st.st_mode)) {
            int c = openat(fd, d->name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (c >= 0) found.push_back(c);
          }
        }
      }
      close(fd);
      lock.lock();
      for (int c : found) stack.push_back(c);
      --busy;
      cv.notify_all();
    }
    total += sum;
  };
  std::vector<std::thread> ts;
  for (int i = 1; i < threads; ++i) ts.emplace_back(work);
  work();
  for (std::thread& t : ts) t.join();
  m.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  m.cpu = CpuSeconds() - c0;
  m.bytes = total;
  return m;
}

// The extension lists of a default settings file.
// The root path of the volume that holds path ("/" when none is found), its drive
// information read into info.
inline std::string VolumeOf(ambrel::FileSystem& fs, const std::string& path, ambrel::DriveInfo& info) {
  std::vector<std::string> roots;
  for (const ambrel::MountRecord& m : ambrel::ListVolumes(fs)) roots.push_back(ambrel::RootPathOf(m.mountPoint));
  std::string volume = ambrel::DriveOfPath(roots, path);
  if (volume.empty()) volume = "/";
  ambrel::ReadDriveInfo(fs, volume, info);
  return volume;
}

inline std::shared_ptr<const ambrel::ExtensionLists> BenchLists() { return ambrel::SharedExtensionLists().Load(); }

// Scans path's subtree on the volume at volumeRoot with those lists, as ambrel-scan does,
// and waits for the end; the caller has set the scanner's threads and cluster size.
inline void ScanSubtreeAndWait(ambrel::SearchDir& scanner, const std::string& volumeRoot, const std::string& path) {
  scanner.SetExtensionLists(BenchLists());
  ambrel::ScanOptions o;
  o.rootPath = volumeRoot;
  o.startPath = path;
  o.subtreeOnly = true;
  scanner.Start(ambrel::ScanFromPath, o);
  scanner.Join();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace ambrel_bench
