#include "app/SurveyTask.h"

#include <QMetaObject>

#include <memory>

#include "core/OpenTreeFolder.h"
#include "core/ScanFileList.h"
#include "session/Session.h"
#include "settings/Settings.h"

namespace ambrel {

SurveyTask::SurveyTask(Session& session, QObject* parent) : QObject(parent), session_(session) {}

SurveyTask::~SurveyTask() { Stop(); }

void SurveyTask::Stop() {
  cancel_.store(true);
  if (worker_.joinable()) worker_.join();
  cancel_.store(false);
  ++generation_;  // a result already queued is not told
  running_ = false;
}

std::string SurveyTask::PathOf(const SurveyFile& f) const {
  std::string p = path_;
  if (p.empty() || p.back() != '/') p += '/';
  if (!f.folder.empty()) p += f.folder + "/";
  return p + f.name;
}

void SurveyTask::Start(NodeRef folder, SurveyOptions options) {
  Stop();
  FolderTree& tree = session_.tree();
  folder_ = folder;
  matcher_ = std::make_unique<ExtensionMatcher>(*session_.settings().ExtensionLists.Load());
  options.matcher = matcher_.get();
  options.cluster = session_.driveInfo().clusterSize;
  progress_.files.store(0);
  progress_.folders.store(0);
  running_ = true;
  const uint64_t generation = ++generation_;
  // The kept list's answer, like a walk's, becomes the window's result only on its own
  // turn, so that the rows shown meanwhile keep the result they came from.
  auto answer = std::make_shared<SurveyResult>();
  bool answered = false;
  {
    MutexLock lock(tree.Mutex());
    path_ = tree.HasTree() && folder != kNullNode ? tree.PathOf(folder) : std::string();
    if (!path_.empty()) answered = tree.FileList().Answer(tree, folder, options, answer.get());
  }
  if (answered) {
    QMetaObject::invokeMethod(
        this,
        [this, generation, answer] {
          if (generation != generation_) return;
          result_ = std::move(*answer);
          opened_ = true;
          fromList_ = true;
          running_ = false;
          emit Finished();
        },
        Qt::QueuedConnection);
    return;
  }
  FileSystem& fs = session_.fs();
  worker_ = std::thread([this, &tree, &fs, folder, options, generation] {
    auto r = std::make_shared<SurveyResult>();
    bool opened = false;
    const FolderHandle h = path_.empty() ? kNoFolder : OpenTreeFolder(tree, fs, folder);
    if (h != kNoFolder) {
      uint64_t device = 0;
      const bool known = fs.Identify(h, &device, nullptr);
      *r = FileSurvey(fs).Run(h, known, device, options, &cancel_, &progress_);
      fs.Close(h);
      opened = true;
    }
    // The result becomes the window's on its own thread, so that the rows it shows meanwhile
    // keep the result they came from.
    QMetaObject::invokeMethod(
        this,
        [this, generation, r, opened] {
          if (generation != generation_) return;
          if (worker_.joinable()) worker_.join();
          result_ = std::move(*r);
          opened_ = opened;
          fromList_ = false;
          running_ = false;
          emit Finished();
        },
        Qt::QueuedConnection);
  });
}

}  // namespace ambrel
