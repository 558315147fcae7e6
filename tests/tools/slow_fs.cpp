// slow_fs: a FUSE file system for the tests that shows a real folder (read-only) and can
// be made slow or dead, as a network mount whose server is far away or gone.
//
//   slow_fs SOURCE MOUNTPOINT [--delay-us=N] [--hang-file=PATH] [--hang-reads-file=PATH] [-f]
//           [other FUSE options]
//
// --delay-us=N   every lookup, getattr, readdir and statfs waits N microseconds first.
// --hang-file=P  while the file P exists, every call waits (it polls P every 5 ms), as
//                a mount whose server stopped answering; removing P lets them go on.
// --hang-reads-file=P  likewise, but only opening and reading folders wait: names and
//                attributes still answer, as a mount whose folder reads hang.
//
// Only what a scan and a listing need: getattr, readlink, opendir, readdir, releasedir,
// open, read, release and statfs. The tests start it in the foreground (-f) as a child
// process and end it by killing it, which aborts every waiting call, then unmount lazily.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Options {
  const char* delayUs = nullptr;
  const char* hangFile = nullptr;
  const char* hangReadsFile = nullptr;
};

std::string g_source;
long g_delayUs = 0;
std::string g_hangFile;
std::string g_hangReadsFile;

// Waits while the file named exists.
void WaitWhile(const std::string& file) {
  struct stat st;
  if (!file.empty())
    while (::stat(file.c_str(), &st) == 0) ::usleep(5000);
}

// The wait every call makes before it answers.
void Wait(bool delayed) {
  WaitWhile(g_hangFile);
  if (delayed && g_delayUs > 0) ::usleep(static_cast<useconds_t>(g_delayUs));
}

std::string Real(const char* path) { return g_source + path; }

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  Wait(true);
  return ::lstat(Real(path).c_str(), st) == 0 ? 0 : -errno;
}

int ReadLink(const char* path, char* buf, size_t size) {
  Wait(true);
  const ssize_t n = ::readlink(Real(path).c_str(), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = 0;
  return 0;
}

int OpenDir(const char* path, fuse_file_info* fi) {
  Wait(true);
  WaitWhile(g_hangReadsFile);
  DIR* d = ::opendir(Real(path).c_str());
  if (d == nullptr) return -errno;
  fi->fh = reinterpret_cast<uint64_t>(d);
  return 0;
}

int ReadDir(const char*, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info* fi, fuse_readdir_flags) {
  Wait(true);
  WaitWhile(g_hangReadsFile);
  DIR* d = reinterpret_cast<DIR*>(fi->fh);
  ::rewinddir(d);
  while (dirent* e = ::readdir(d)) {
    struct stat st;
    std::memset(&st, 0, sizeof st);
    st.st_ino = e->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
    if (fill(buf, e->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  return 0;
}

int ReleaseDir(const char*, fuse_file_info* fi) {
  ::closedir(reinterpret_cast<DIR*>(fi->fh));
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  Wait(false);
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  const int fd = ::open(Real(path).c_str(), O_RDONLY);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Read(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  Wait(false);
  const ssize_t n = ::pread(static_cast<int>(fi->fh), buf, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int Release(const char*, fuse_file_info* fi) {
  ::close(static_cast<int>(fi->fh));
  return 0;
}

int StatFs(const char*, struct statvfs* st) {
  Wait(true);
  return ::statvfs(g_source.c_str(), st) == 0 ? 0 : -errno;
}

const fuse_opt kOptions[] = {{"--delay-us=%s", offsetof(Options, delayUs), 1},
                             {"--hang-file=%s", offsetof(Options, hangFile), 1},
                             {"--hang-reads-file=%s", offsetof(Options, hangReadsFile), 1},
                             FUSE_OPT_END};

// The first argument that is no option is the source folder; the rest goes to FUSE.
int TakeSource(void*, const char* arg, int key, fuse_args*) {
  static bool taken = false;
  if (key == FUSE_OPT_KEY_NONOPT && !taken) {
    taken = true;
    char* real = ::realpath(arg, nullptr);
    if (real == nullptr) {
      std::fprintf(stderr, "slow_fs: cannot use the source folder %s: %s\n", arg, std::strerror(errno));
      std::exit(2);
    }
    g_source = real;
    std::free(real);
    if (g_source == "/") g_source.clear();  // paths given by FUSE begin with "/"
    return 0;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  fuse_args args = FUSE_ARGS_INIT(argc, argv);
  Options opts;
  g_source.clear();
  if (fuse_opt_parse(&args, &opts, kOptions, TakeSource) != 0) return 2;
  if (opts.delayUs != nullptr) g_delayUs = std::strtol(opts.delayUs, nullptr, 10);
  if (opts.hangFile != nullptr) g_hangFile = opts.hangFile;
  if (opts.hangReadsFile != nullptr) g_hangReadsFile = opts.hangReadsFile;
  fuse_operations ops;
  std::memset(&ops, 0, sizeof ops);
  ops.getattr = GetAttr;
  ops.readlink = ReadLink;
  ops.opendir = OpenDir;
  ops.readdir = ReadDir;
  ops.releasedir = ReleaseDir;
  ops.open = Open;
  ops.read = Read;
  ops.release = Release;
  ops.statfs = StatFs;
  const int rc = fuse_main(args.argc, args.argv, &ops, nullptr);
  fuse_opt_free_args(&args);
  return rc;
}
