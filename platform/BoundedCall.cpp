/*
 * Keeps the mount answer limit and, for each key, a count of bounded calls left behind, shared by
 * every thread under one mutex. A BoundedCall whose wait runs out calls LeftBehind, and its thread
 * calls Returned when it finishes, so KeyNotAnswering and MayStart report the key as busy until
 * every abandoned call on it has returned. VolumeAnswers probes a mount this way, reading its
 * figures and opening its root.
 */
#include "platform/BoundedCall.h"

#include <atomic>
#include <map>

namespace ambrel {
namespace {

std::atomic<int64_t> g_limitMs{2000};

std::mutex& KeysMutex() {
  static auto* m = new std::mutex;  // never destroyed: left-behind threads may use it at exit
  return *m;
}
std::map<std::string, int>& Keys() {
  static auto* keys = new std::map<std::string, int>;  // left-behind threads may use it at exit
  return *keys;
}

}  // namespace

std::chrono::milliseconds MountAnswerLimit() { return std::chrono::milliseconds(g_limitMs.load()); }
void SetMountAnswerLimit(std::chrono::milliseconds limit) { g_limitMs.store(limit.count()); }

bool KeyNotAnswering(const std::string& key) {
  std::lock_guard<std::mutex> lock(KeysMutex());
  return Keys().count(key) != 0;
}

namespace bounded_detail {

bool MayStart(const std::string& key) { return !KeyNotAnswering(key); }

void LeftBehind(const std::string& key) {
  std::lock_guard<std::mutex> lock(KeysMutex());
  ++Keys()[key];
}

void Returned(const std::string& key) {
  std::lock_guard<std::mutex> lock(KeysMutex());
  auto it = Keys().find(key);
  // Each abandoned call needs its own return: a count of 2 drops to 1 and the key stays busy, then
  // 0 erases it.
  if (it != Keys().end() && --it->second <= 0) Keys().erase(it);
}

}  // namespace bounded_detail

std::string MountKey(const std::string& rootPath) {
  // "/mnt/data//" gives "/mnt/data"; "/" stays "/" because a one-character string stops the loop.
  std::string point = rootPath;
  while (point.size() > 1 && point.back() == '/') point.pop_back();
  return point;
}

bool VolumeAnswers(FileSystem& fs, const std::string& rootPath) {
  // A copy, since the thread may run after rootPath is gone.
  const std::string root = rootPath;
  return CallWithin<bool>(MountKey(rootPath), MountAnswerLimit(),
                          [&fs, root] {
                            VolumeFigures figures;
                            fs.ReadVolumeFigures(root, figures);
                            fs.Close(fs.OpenFolder(root));
                            return true;
                          })
      .has_value();
}

}  // namespace ambrel
