// The extension lists the scan matches files with, published whole by the window and
// read by the scanner's threads: a reader sees the old lists or the new ones, never a
// mixture.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/ExtensionMatcher.h"
#include "core/Mutex.h"

namespace ambrel {

class PublishedLists {
 public:
  // Publishes new lists (null: no file belongs to a category). Any thread.
  void Publish(std::shared_ptr<const ExtensionLists> lists) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    lists_ = std::move(lists);
    version_.fetch_add(1, std::memory_order_release);
  }
  // The lists published last (null before the first). Any thread.
  std::shared_ptr<const ExtensionLists> Load() const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return lists_;
  }
  // Counts Publish calls: unchanged, the lists are the same. Any thread.
  uint32_t Version() const { return version_.load(std::memory_order_acquire); }

  // A matcher of the lists published last, kept by one thread.
  class Matcher {
   public:
    Matcher() : matcher_(new ExtensionMatcher()) {}
    // Follows a new publication; costs no lock while there is none.
    void Refresh(const PublishedLists& from) {
      const uint32_t version = from.Version();
      if (version == version_) return;
      version_ = version;
      std::shared_ptr<const ExtensionLists> lists = from.Load();
      if (lists == lists_) return;
      lists_ = std::move(lists);
      matcher_.reset(lists_ ? new ExtensionMatcher(*lists_) : new ExtensionMatcher());
    }
    const ExtensionMatcher& Get() const { return *matcher_; }
    // The lists Get matches with (null: none), to tell listings read with other lists.
    const ExtensionLists* Lists() const { return lists_.get(); }

   private:
    uint32_t version_ = 0;
    std::shared_ptr<const ExtensionLists> lists_;
    std::unique_ptr<ExtensionMatcher> matcher_;
  };

 private:
  mutable Mutex mutex_;
  std::shared_ptr<const ExtensionLists> lists_ GUARDED_BY(mutex_);
  std::atomic<uint32_t> version_{0};
};

}  // namespace ambrel
