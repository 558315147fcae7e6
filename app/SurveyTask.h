// One walk of a tree folder's files (core/FileSurvey.h) on a worker thread, for the
// windows 大きいファイル and ファイルの種類: started from the interface thread, it tells
// its end there (Finished) and can be asked how far it has come meanwhile. A new start
// cancels the walk under way; its result is never told.
#pragma once

#include <QObject>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/ExtensionMatcher.h"
#include "core/FileSurvey.h"
#include "core/FolderTree.h"

namespace ambrel {

class Session;

class SurveyTask : public QObject {
  Q_OBJECT
 public:
  SurveyTask(Session& session, QObject* parent);
  ~SurveyTask() override;  // cancels the walk and waits for it

  // Answers for tree folder `folder` of the session's tree with options (their matcher and
  // cluster size are the session's): from the list the scan kept (ScanFileList) where it
  // is exact, told at once (on the next turn of the event loop); else by a walk of the
  // disk on the worker. A walk under way is cancelled first. A folder that cannot be
  // opened ends at once with nothing found and opened() false.
  void Start(NodeRef folder, SurveyOptions options);
  // Cancels the walk under way and waits for it; nothing is told.
  void Stop();

  bool running() const { return running_; }
  NodeRef folder() const { return folder_; }
  // The surveyed folder's full path, taken at the start (the root's ends with '/').
  const std::string& folderPath() const { return path_; }
  // Files and folders met so far by the walk under way.
  uint64_t filesSeen() const { return progress_.files.load(std::memory_order_relaxed); }
  // The last walk's result, once Finished was told.
  const SurveyResult& result() const { return result_; }
  bool opened() const { return opened_; }
  // Whether the last result came from the scan's kept list (exact for the tree as
  // scanned, whole once told) rather than from a walk of the disk.
  bool fromList() const { return fromList_; }
  // The full path of a file of the result.
  std::string PathOf(const SurveyFile& f) const;

 signals:
  void Finished();

 private:
  Session& session_;
  std::thread worker_;
  std::atomic<bool> cancel_{false};
  SurveyProgress progress_;
  std::unique_ptr<ExtensionMatcher> matcher_;
  SurveyResult result_;  // the last finished walk's
  uint64_t generation_ = 0;
  NodeRef folder_ = kNullNode;
  std::string path_;
  bool running_ = false;
  bool opened_ = false;
  bool fromList_ = false;
};

}  // namespace ambrel
