// Calls that may block on a mount for good (a network server that is gone, a hung FUSE
// file system) made where a hang cannot reach the caller: on a thread of their own, with
// a bounded wait. When the wait runs out the caller goes on without the answer; the
// thread is left behind and whatever it returns later is dropped.
//
// Each call names what it waits on (a key: the mount point). While a call on a key has
// been left behind and has not returned, further calls on that key are not started and
// give no answer at once, so that a dead mount costs one wait, not one per call, and
// threads do not pile up behind it.
//
// What fn captures must outlive fn's return, which may come long after the caller went
// on (or never): capture copies, and only objects that live as long as the process (the
// default FileSystem). Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/FileSystem.h"

namespace ambrel {

// How long a call on a mount is waited for before the mount counts as not answering:
// 2 s, longer than a healthy disk or a network mount across a slow link takes for one
// statvfs or open, short enough that a window that waits for it does not seem frozen.
// Tests may set a shorter one. Any thread.
std::chrono::milliseconds MountAnswerLimit();
void SetMountAnswerLimit(std::chrono::milliseconds limit);

// Whether a call on key was left behind and has not returned yet.
bool KeyNotAnswering(const std::string& key);

namespace bounded_detail {
// The keys of calls left behind (a count per key). Returns false when key has one.
bool MayStart(const std::string& key);
void LeftBehind(const std::string& key);
void Returned(const std::string& key);
}  // namespace bounded_detail

// One call under way. Start it, then wait for its answer once, by a deadline, so that
// several calls (one per mount) can run side by side under one deadline.
template <class R>
class BoundedCall {
 public:
  BoundedCall(std::string key, std::function<R()> fn) : state_(std::make_shared<State>()) {
    state_->key = std::move(key);
    if (!bounded_detail::MayStart(state_->key)) return;
    started_ = true;
    std::shared_ptr<State> st = state_;
    try {
      std::thread([st, fn = std::move(fn)] {
        R r = fn();
        std::lock_guard<std::mutex> lock(st->mutex);
        st->result = std::move(r);
        st->done = true;
        if (st->abandoned) bounded_detail::Returned(st->key);
        st->cv.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      started_ = false;  // no thread to be had: no answer
    }
  }
  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;

  // Waits until deadline for the answer; nullopt when it did not come (or the call was
  // not started because its key does not answer). Call once.
  std::optional<R> WaitUntil(std::chrono::steady_clock::time_point deadline) {
    if (!started_) return std::nullopt;
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (state_->cv.wait_until(lock, deadline, [this] { return state_->done; })) return std::move(state_->result);
    state_->abandoned = true;
    bounded_detail::LeftBehind(state_->key);
    return std::nullopt;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    std::optional<R> result;
    std::string key;
  };
  std::shared_ptr<State> state_;
  bool started_ = false;
};

// fn's answer when it comes within limit; nullopt otherwise (see BoundedCall).
template <class R>
std::optional<R> CallWithin(const std::string& key, std::chrono::milliseconds limit, std::function<R()> fn) {
  BoundedCall<R> call(key, std::move(fn));
  return call.WaitUntil(std::chrono::steady_clock::now() + limit);
}

// The key of calls on a volume: its mount point ("/" or the root path without its last
// "/"), as ListVolumes and ReadDriveInfo use it.
std::string MountKey(const std::string& rootPath);

// Whether the volume at rootPath answers: its figures are read and its root folder is
// opened (and closed) within MountAnswerLimit. Failures are answers too: only a wait
// that runs out, or a volume with a call left behind, gives false. fs must live as long
// as the process (the default FileSystem). Any thread.
bool VolumeAnswers(FileSystem& fs, const std::string& rootPath);

}  // namespace ambrel
