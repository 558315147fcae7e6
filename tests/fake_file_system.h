// An in-memory file system for the scanner's tests: a tree of folders and files with
// chosen sizes, allocations, devices, inodes and link counts; it counts enumerations per
// folder and can fail on purpose (a folder that cannot be opened, one whose reading
// breaks off, a folder removed or moved while the scan runs), and can play a disk that keeps
// every reading waiting (readWaitMicros). Thread-safe; the hook runs outside
// its lock so that it may call back into the fake or into the scanner.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/FolderTree.h"
#include "platform/FileSystem.h"

namespace ambrel {

class FakeFileSystem : public FileSystem {
 public:
  struct Node {
    std::string name;
    bool dir = false;
    uint64_t size = 0;
    uint64_t allocated = 0;
    uint32_t extraAttributes = 0;  // e.g. kAttrCompressed, kAttrReadOnly
    int64_t birthTime = 0, writeTime = 0;
    uint64_t device = 1, inode = 0;
    uint32_t links = 1;
    bool mountPoint = false;  // another file system mounted here
    bool unopenable = false;  // opening fails (no permission)
    int failAfter = -1;       // reading gives this many entries, then fails
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
  };

  explicit FakeFileSystem(std::string rootPath = "/vol/") : rootPath_(std::move(rootPath)) {
    root_.dir = true;
    root_.inode = nextInode_++;
  }

  const std::string& rootPath() const { return rootPath_; }
  Node* root() { return &root_; }

  // Creates the folders of a relative path ("a/b/c") as needed; returns the last one.
  Node* Dir(const std::string& rel) {
    std::lock_guard<std::mutex> lock(mutex_);
    return DirLocked(rel);
  }
  // Creates a file (its folders as needed). allocated defaults to size rounded up to 4096.
  Node* File(const std::string& rel, uint64_t size, uint64_t allocated = ~uint64_t{0}) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t slash = rel.rfind('/');
    Node* parent = slash == std::string::npos ? &root_ : DirLocked(rel.substr(0, slash));
    auto n = std::make_unique<Node>();
    n->name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    n->size = size;
    n->allocated = allocated == ~uint64_t{0} ? (size + 4095) / 4096 * 4096 : allocated;
    n->inode = nextInode_++;
    n->parent = parent;
    Node* raw = n.get();
    parent->children.push_back(std::move(n));
    return raw;
  }
  Node* Find(const std::string& rel) {
    std::lock_guard<std::mutex> lock(mutex_);
    return FindLocked(rel);
  }
  // Takes an entry out of its folder (it vanishes from the disk).
  void Remove(const std::string& rel) {
    std::lock_guard<std::mutex> lock(mutex_);
    Node* n = FindLocked(rel);
    if (n == nullptr || n->parent == nullptr) return;
    auto& c = n->parent->children;
    for (auto it = c.begin(); it != c.end(); ++it)
      if (it->get() == n) {
        // Keep the node alive for open handles: park it.
        n->parent = nullptr;
        graveyard_.push_back(std::move(*it));
        c.erase(it);
        return;
      }
  }

  // Moves an entry into the folder at toFolder ("" = root), keeping its name, as rename
  // does: open handles follow it, and ".." from it leads to its new folder.
  void Move(const std::string& rel, const std::string& toFolder) {
    std::lock_guard<std::mutex> lock(mutex_);
    Node* n = FindLocked(rel);
    Node* to = FindLocked(toFolder);
    if (n == nullptr || n->parent == nullptr || to == nullptr || !to->dir) return;
    auto& c = n->parent->children;
    for (auto it = c.begin(); it != c.end(); ++it)
      if (it->get() == n) {
        n->parent = to;
        to->children.push_back(std::move(*it));
        c.erase(it);
        return;
      }
  }

  // How many times the folder at rel ("" = root) was enumerated.
  int Enumerations(const std::string& rel) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = enumerations_.find(rel);
    return it == enumerations_.end() ? 0 : it->second;
  }
  int TotalEnumerations() {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (auto& e : enumerations_) n += e.second;
    return n;
  }
  // The largest number of enumerations of any one folder.
  int MaxEnumerations() {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (auto& e : enumerations_) n = std::max(n, e.second);
    return n;
  }
  std::vector<std::string> EnumerationOrder() {
    std::lock_guard<std::mutex> lock(mutex_);
    return order_;
  }
  int OpenHandles() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(handles_.size());
  }
  int MaxOpenHandles() {
    std::lock_guard<std::mutex> lock(mutex_);
    return maxHandles_;
  }
  void ResetMaxOpenHandles() {
    std::lock_guard<std::mutex> lock(mutex_);
    maxHandles_ = static_cast<int>(handles_.size());
  }
  // Called with the folder's relative path before each enumeration, outside the lock, on
  // the thread that enumerates (a read-ahead helper too, unless the scanner reads alone).
  void SetEnumerateHook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
  }  // Called with the folder's relative path when its reading ends, however it ends.
  void SetEnumerateEndHook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    endHook_ = std::move(hook);
  }
  // Folders being read now.
  int ReadingNow() const { return reading_.load(); }

  // Mount table text and volume figures returned by the fake.
  std::string mountInfo;
  std::map<std::string, VolumeFigures> figures;
  std::map<uint32_t, VolumeDevice> devices;  // by major

  FolderHandle OpenFolder(const std::string& absolutePath, uint64_t* device = nullptr) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string base = rootPath_.substr(0, rootPath_.size() - 1);
    if (absolutePath.compare(0, base.size(), base) != 0) return kNoFolder;
    std::string rest = absolutePath.substr(base.size());
    if (!rest.empty() && rest[0] != '/') return kNoFolder;
    while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    Node* n = rest.empty() ? &root_ : FindLocked(rest);
    if (n == nullptr || !n->dir || n->unopenable) return kNoFolder;
    if (device) *device = n->device;
    return NewHandle(n);
  }
  FolderHandle OpenChild(FolderHandle parent, std::string_view name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(parent);
    if (it == handles_.end()) return kNoFolder;
    for (auto& c : it->second->children)
      if (c->name == name) {
        if (!c->dir || c->unopenable) return kNoFolder;
        return NewHandle(c.get());
      }
    return kNoFolder;
  }
  FolderHandle OpenParent(FolderHandle folder) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(folder);
    if (it == handles_.end() || it->second->parent == nullptr) return kNoFolder;
    return NewHandle(it->second->parent);
  }
  bool Identify(FolderHandle folder, uint64_t* device, uint64_t* inode) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(folder);
    if (it == handles_.end()) return false;
    if (device) *device = it->second->device;
    if (inode) *inode = it->second->inode;
    return true;
  }
  bool MountOf(FolderHandle folder, uint64_t* device, bool* mountRoot) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(folder);
    if (it == handles_.end()) return false;
    if (device) *device = it->second->device;
    if (mountRoot) *mountRoot = it->second->mountPoint;
    return true;
  }
  int HandleBudget() override { return handleBudget; }
  int handleBudget = 4096;
  // A disk that keeps every reading of a folder waiting this long (0: a warm cache that
  // never waits); the waits are counted for ThreadWaits.
  std::atomic<int> readWaitMicros{0};
  // A cold folder of many entries: every entriesPerWait entries (0: never), the reading
  // waits entryWaitMicros, as details of files not cached are fetched (counted too).
  std::atomic<int> entriesPerWait{0}, entryWaitMicros{0};
  uint64_t ThreadWaits() override { return WaitsOfThisThread(); }
  // The most folders read at once so far.
  int MaxConcurrentReads() const { return maxReading_.load(); }
  void Close(FolderHandle folder) override {
    std::lock_guard<std::mutex> lock(mutex_);
    handles_.erase(folder);
  }
  bool Enumerate(FolderHandle folder, const std::function<void(const DirEntry&)>& fn,
                 const std::atomic<bool>* cancel = nullptr) override {
    std::function<void(const std::string&)> hook, endHook;
    std::string rel;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = handles_.find(folder);
      if (it == handles_.end()) return false;
      rel = RelPath(it->second);
      ++enumerations_[rel];
      order_.push_back(rel);
      hook = hook_;
      endHook = endHook_;
    }
    struct Ended {
      const std::function<void(const std::string&)>& hook;
      const std::string& rel;
      ~Ended() {
        if (hook) hook(rel);
      }
    } ended{endHook, rel};
    if (hook) hook(rel);
    struct Reading {
      FakeFileSystem& fs;
      explicit Reading(FakeFileSystem& f) : fs(f) {
        const int now = ++fs.reading_;
        int seen = fs.maxReading_.load();
        while (now > seen && !fs.maxReading_.compare_exchange_weak(seen, now)) {
        }
      }
      ~Reading() { --fs.reading_; }
    } reading(*this);
    if (const int wait = readWaitMicros.load(); wait > 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(wait));
      ++WaitsOfThisThread();
    }
    // Copy the entries first: the callback may not call back into a locked fake.
    std::vector<std::pair<std::string, DirEntry>> entries;
    int failAfter;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Node* n = handles_[folder];
      failAfter = n->failAfter;
      for (auto& c : n->children) {
        DirEntry e;
        e.attributes = (c->dir ? kAttrDirectory : 0) | (c->name[0] == '.' ? kAttrHidden : 0) | c->extraAttributes;
        if (!c->dir && c->allocated < c->size) e.attributes |= kAttrSparse;
        e.size = c->size;
        e.allocated = c->allocated;
        e.birthTime = c->birthTime;
        e.writeTime = c->writeTime;
        e.device = c->device;
        e.inode = c->inode;
        e.links = c->links;
        e.mountPoint = c->mountPoint;
        entries.emplace_back(c->name, e);
      }
    }
    int given = 0;
    const int perWait = entriesPerWait.load(), wait = entryWaitMicros.load();
    for (auto& [name, e] : entries) {
      if (failAfter >= 0 && given == failAfter) return false;
      if (cancel != nullptr && cancel->load()) return false;
      if (perWait > 0 && wait > 0 && given > 0 && given % perWait == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(wait));
        ++WaitsOfThisThread();
      }
      e.name = name;  // NUL-terminated: std::string keeps one after its bytes
      fn(e);
      ++given;
    }
    return true;
  }
  bool ReadMountInfo(std::string& text) override {
    text = mountInfo;
    return !mountInfo.empty();
  }
  bool ReadVolumeFigures(const std::string& path, VolumeFigures& out) override {
    auto it = figures.find(path);
    if (it == figures.end()) return false;
    out = it->second;
    return true;
  }
  VolumeDevice ReadVolumeDevice(uint32_t major, uint32_t, const std::string&) override {
    auto it = devices.find(major);
    return it == devices.end() ? VolumeDevice{} : it->second;
  }

 private:
  Node* DirLocked(const std::string& rel) {
    Node* cur = &root_;
    std::size_t start = 0;
    while (start <= rel.size()) {
      std::size_t end = rel.find('/', start);
      if (end == std::string::npos) end = rel.size();
      std::string comp = rel.substr(start, end - start);
      if (!comp.empty()) {
        Node* next = nullptr;
        for (auto& c : cur->children)
          if (c->name == comp) next = c.get();
        if (next == nullptr) {
          auto n = std::make_unique<Node>();
          n->name = comp;
          n->dir = true;
          n->inode = nextInode_++;
          n->parent = cur;
          next = n.get();
          cur->children.push_back(std::move(n));
        }
        cur = next;
      }
      start = end + 1;
    }
    return cur;
  }
  Node* FindLocked(const std::string& rel) {
    Node* cur = &root_;
    std::size_t start = 0;
    while (start <= rel.size()) {
      std::size_t end = rel.find('/', start);
      if (end == std::string::npos) end = rel.size();
      std::string comp = rel.substr(start, end - start);
      if (!comp.empty()) {
        Node* next = nullptr;
        for (auto& c : cur->children)
          if (c->name == comp) next = c.get();
        if (next == nullptr) return nullptr;
        cur = next;
      }
      start = end + 1;
    }
    return cur;
  }
  std::string RelPath(Node* n) {
    std::vector<const std::string*> names;
    for (; n != nullptr && n != &root_; n = n->parent) names.push_back(&n->name);
    std::string p;
    for (std::size_t i = names.size(); i-- > 0;) {
      p += *names[i];
      if (i) p += '/';
    }
    return p;
  }
  FolderHandle NewHandle(Node* n) {
    FolderHandle h = nextHandle_++;
    handles_[h] = n;
    maxHandles_ = std::max(maxHandles_, static_cast<int>(handles_.size()));
    return h;
  }

  static uint64_t& WaitsOfThisThread() {
    thread_local uint64_t waits = 0;
    return waits;
  }

  std::atomic<int> reading_{0}, maxReading_{0};
  std::string rootPath_;
  Node root_;
  std::mutex mutex_;
  std::map<FolderHandle, Node*> handles_;
  std::map<std::string, int> enumerations_;
  std::vector<std::string> order_;
  std::vector<std::unique_ptr<Node>> graveyard_;
  std::function<void(const std::string&)> hook_, endHook_;
  FolderHandle nextHandle_ = 3;
  uint64_t nextInode_ = 2;
  int maxHandles_ = 0;
};

}  // namespace ambrel
