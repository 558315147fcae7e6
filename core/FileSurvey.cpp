#include "core/FileSurvey.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/FileListing.h"
#include "core/FolderReading.h"
#include "platform/Mbcs.h"

namespace ambrel {

namespace {

// At most this many folder handles stay open on the way down; deeper folders reopen
// their parent by ".." on the way back, so a chain of any depth is walked.
constexpr std::size_t kHeldHandles = 128;

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The folded kind of a name into out (see FileTypeOf).
void FoldType(std::string_view name, std::string& out) {
  out.clear();
  std::size_t dot = std::string_view::npos;
  if (SystemCodePage() == CodePage::Utf8) {
    dot = name.rfind('.');  // no byte of a multibyte UTF-8 character is '.'
  } else {
    const std::string copy(name);
    const char* p = MbStrRChr(copy.c_str(), '.');
    if (p != nullptr) dot = static_cast<std::size_t>(p - copy.c_str());
  }
  if (dot == std::string_view::npos) return;
  const std::string_view ext = name.substr(dot + 1);
  if (SystemCodePage() != CodePage::Utf8) {
    for (char ch : ext) out += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    return;
  }
  for (std::size_t i = 0; i < ext.size();) {
    const unsigned char b = static_cast<unsigned char>(ext[i]);
    if (b < 0x80) {
      out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : static_cast<char>(b);
      ++i;
      continue;
    }
    const std::size_t at = i;
    const char32_t c = DecodeUtf8(ext, i);
    if (c >= 0x110000)
      out.append(ext.substr(at, i - at));  // not UTF-8: the byte as it is
    else
      AppendUtf8(out, FoldCase(c));
  }
}

struct FileId {
  uint64_t device, inode;
  bool operator==(const FileId& o) const { return device == o.device && inode == o.inode; }
};
struct FileIdHash {
  std::size_t operator()(const FileId& k) const {
    return std::hash<uint64_t>()(k.inode * 0x9E3779B97F4A7C15ull ^ k.device);
  }
};

// A file of the largest list with the order it was met in, which breaks ties.
struct Ranked {
  SurveyFile file;
  uint64_t seq;
};
// Whether a ranks above b: larger, or as large and met earlier.
bool Above(const Ranked& a, const Ranked& b) {
  return a.file.size != b.file.size ? a.file.size > b.file.size : a.seq < b.seq;
}

struct Frame {
  FolderHandle h = kNoFolder;
  std::string name;  // in its parent; "" for the surveyed folder
  std::vector<std::string> subs;
  std::size_t next = 0;
  std::string relative;  // relative path, made when first needed
  bool relativeMade = false;
  // Device and inode, kept when the handle is let go: the climb back by ".." must reach
  // this folder and no other (one renamed or moved meanwhile is not read as this one).
  bool identified = false;
  uint64_t device = 0, inode = 0;
};

// One walk of a folder's subtree: reading a folder's entries into the lists, going down
// into a subfolder, climbing back, and the lists sorted at the end.
class SurveyWalk {
 public:
  SurveyWalk(FileSystem& fs, bool deviceKnown, uint64_t device, const SurveyOptions& options,
             const std::atomic<bool>* cancel, SurveyProgress* progress)
      : fs_(fs), deviceKnown_(deviceKnown), device_(device), options_(options), cancel_(cancel), progress_(progress) {}

  SurveyResult Run(FolderHandle top) {
    Frame root;
    root.h = top;
    stack_.push_back(std::move(root));
    Read(stack_.back());
    while (!stack_.empty() && !Cancelled()) {
      Frame& fr = stack_.back();
      if (fr.next < fr.subs.size()) {
        Descend(fr.subs[fr.next++]);
      } else if (stack_.size() == 1 || !ClimbBack()) {
        break;
      }
    }
    for (std::size_t i = 1; i < stack_.size(); ++i)
      if (stack_[i].h != kNoFolder) fs_.Close(stack_[i].h);
    result_.cancelled = Cancelled();
    return Finish();
  }

 private:
  bool Cancelled() const { return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed); }

  const std::string& RelativeOf(Frame& fr) {
    if (!fr.relativeMade) {
      fr.relative.clear();
      for (std::size_t i = 1; i < stack_.size(); ++i) {
        if (i > 1) fr.relative += '/';
        fr.relative += stack_[i].name;
      }
      fr.relativeMade = true;
    }
    return fr.relative;
  }

  // Reads the folder's entries: files into the lists, subfolders on its own volume into
  // fr.subs (a file with several links counts once, where it is met first).
  void Read(Frame& fr) {
    ++result_.folders;
    if (progress_ != nullptr) progress_->folders.fetch_add(1, std::memory_order_relaxed);
    uint64_t counted = 0;
    const bool whole = fs_.Enumerate(
        fr.h,
        [&](const DirEntry& e) {
          if (e.attributes & kAttrDirectory) {
            if (e.name.empty() || e.name == "." || e.name == "..") return;
            if (e.mountPoint || (deviceKnown_ && !e.statFailed && e.device != device_)) return;  // not entered
            fr.subs.emplace_back(e.name);
            return;
          }
          if (e.links > 1 && !e.statFailed && !linked_.insert(FileId{e.device, e.inode}).second) return;
          ++counted;
          AddFile(fr, e);
        },
        cancel_);
    if (progress_ != nullptr) progress_->files.fetch_add(counted, std::memory_order_relaxed);
    if (!whole && !Cancelled()) ++result_.unreadable;
  }

  void AddFile(Frame& fr, const DirEntry& e) {
    ++result_.files;
    const uint64_t size = e.size < kSize48Max ? e.size : kSize48Max;
    result_.size = AddSaturated(result_.size, size);
    const uint64_t occupied = OccupiedSize(e.attributes, e.size, e.allocated, options_.cluster);
    const uint32_t categories =
        options_.matcher != nullptr ? options_.matcher->Match(MbStrRChr(e.name.data(), '.')) : 0;
    if (options_.types || options_.onlyType) FoldType(e.name, kind_);
    if (options_.types) {
      SurveyType& t = types_[kind_];
      t.size = AddSaturated(t.size, size);
      t.occupied = AddSaturated(t.occupied, occupied);
      ++t.files;
      t.categories = categories;
    }
    if (options_.count == 0 || (options_.onlyType && kind_ != options_.type)) return;
    const uint64_t at = seq_++;
    if (heap_.size() == options_.count && size <= heap_.front().file.size) return;
    Ranked r;
    r.seq = at;
    r.file.folder = RelativeOf(fr);
    r.file.name.assign(e.name);
    r.file.size = size;
    r.file.occupied = occupied;
    r.file.modified = e.statFailed ? 0 : PackTime(e.writeTime);
    r.file.attributes = e.attributes & 0xFFFFu;
    r.file.categories = categories;
    if (heap_.size() == options_.count) {
      std::pop_heap(heap_.begin(), heap_.end(), Lower);
      heap_.back() = std::move(r);
    } else {
      heap_.push_back(std::move(r));
    }
    std::push_heap(heap_.begin(), heap_.end(), Lower);
  }

  // Goes down into the subfolder `name` of the folder on top and reads it; a folder
  // that cannot be opened counts as unreadable. Past kHeldHandles levels the handle of
  // the folder that far up is let go, its identity kept for the climb back.
  void Descend(const std::string& name) {
    const FolderHandle h = fs_.OpenChildOnVolume(stack_.back().h, name, deviceKnown_, device_);
    if (h == kNoFolder) {
      ++result_.unreadable;
      ++result_.folders;
      return;
    }
    Frame child;
    child.h = h;
    child.name = name;
    stack_.push_back(std::move(child));
    if (stack_.size() > kHeldHandles + 1) {
      Frame& far = stack_[stack_.size() - 1 - kHeldHandles];
      if (far.h != kNoFolder && stack_.size() - 1 - kHeldHandles > 0) {
        far.identified = fs_.Identify(far.h, &far.device, &far.inode);
        fs_.Close(far.h);
        far.h = kNoFolder;
      }
    }
    Read(stack_.back());
  }

  // Leaves the folder on top for its parent, reopening the parent by ".." when its
  // handle was let go. The parent reached must be the one left; otherwise (or when it
  // cannot be opened) the folders still pending up to one with a handle are not read.
  // False when nothing is left to climb to.
  bool ClimbBack() {
    Frame& fr = stack_.back();
    Frame& parent = stack_[stack_.size() - 2];
    if (parent.h == kNoFolder) {
      FolderHandle up = fs_.OpenParent(fr.h);
      uint64_t dev = 0, ino = 0;
      if (up != kNoFolder &&
          (!parent.identified || !fs_.Identify(up, &dev, &ino) || dev != parent.device || ino != parent.inode)) {
        fs_.Close(up);
        up = kNoFolder;
      }
      parent.h = up;
    }
    fs_.Close(fr.h);
    stack_.pop_back();
    if (stack_.back().h == kNoFolder) {
      // The way back is lost: what lies below the folders still pending is not read.
      ++result_.unreadable;
      stack_.back().next = stack_.back().subs.size();
      while (stack_.size() > 1 && stack_.back().h == kNoFolder) stack_.pop_back();
    }
    return !stack_.empty();
  }

  // The lists in their order: largest first, the kinds by size then name.
  SurveyResult Finish() {
    std::sort(heap_.begin(), heap_.end(), Above);
    result_.largest.reserve(heap_.size());
    for (Ranked& r : heap_) result_.largest.push_back(std::move(r.file));
    result_.types.reserve(types_.size());
    for (auto& [ext, t] : types_) {
      t.extension = ext;
      result_.types.push_back(std::move(t));
    }
    std::sort(result_.types.begin(), result_.types.end(), [](const SurveyType& a, const SurveyType& b) {
      return a.size != b.size ? a.size > b.size : a.extension < b.extension;
    });
    return std::move(result_);
  }

  static bool Lower(const Ranked& a, const Ranked& b) { return Above(a, b); }

  FileSystem& fs_;
  const bool deviceKnown_;
  const uint64_t device_;
  const SurveyOptions& options_;
  const std::atomic<bool>* cancel_;
  SurveyProgress* progress_;
  SurveyResult result_;
  std::vector<Ranked> heap_;  // a heap whose front is the lowest-ranked file kept
  std::unordered_set<FileId, FileIdHash> linked_;
  std::unordered_map<std::string, SurveyType> types_;
  std::string kind_;
  uint64_t seq_ = 0;
  std::vector<Frame> stack_;
};

}  // namespace

std::string FileTypeOf(std::string_view name) {
  std::string out;
  FoldType(name, out);
  return out;
}

SurveyResult FileSurvey::Run(FolderHandle top, bool deviceKnown, uint64_t device, const SurveyOptions& options,
                             const std::atomic<bool>* cancel, SurveyProgress* progress) {
  SurveyWalk walk(fs_, deviceKnown, device, options, cancel, progress);
  return walk.Run(top);
}

}  // namespace ambrel
