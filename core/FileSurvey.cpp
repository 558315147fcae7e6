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
};

}  // namespace

std::string FileTypeOf(std::string_view name) {
  std::string out;
  FoldType(name, out);
  return out;
}

SurveyResult FileSurvey::Run(FolderHandle top, bool deviceKnown, uint64_t device, const SurveyOptions& options,
                             const std::atomic<bool>* cancel, SurveyProgress* progress) {
  SurveyResult result;
  std::vector<Ranked> heap;  // a heap whose front is the lowest-ranked file kept
  auto lower = [](const Ranked& a, const Ranked& b) { return Above(a, b); };
  std::unordered_set<FileId, FileIdHash> linked;
  std::unordered_map<std::string, SurveyType> types;
  std::string kind;
  uint64_t seq = 0;
  std::vector<Frame> stack;

  auto cancelled = [&] { return cancel != nullptr && cancel->load(std::memory_order_relaxed); };
  auto relativeOf = [&](Frame& fr) -> const std::string& {
    if (!fr.relativeMade) {
      fr.relative.clear();
      for (std::size_t i = 1; i < stack.size(); ++i) {
        if (i > 1) fr.relative += '/';
        fr.relative += stack[i].name;
      }
      fr.relativeMade = true;
    }
    return fr.relative;
  };

  auto read = [&](Frame& fr) {
    ++result.folders;
    if (progress != nullptr) progress->folders.fetch_add(1, std::memory_order_relaxed);
    uint64_t counted = 0;
    const bool whole = fs_.Enumerate(
        fr.h,
        [&](const DirEntry& e) {
          if (e.attributes & kAttrDirectory) {
            if (e.name.empty() || e.name == "." || e.name == "..") return;
            if (e.mountPoint || (deviceKnown && !e.statFailed && e.device != device)) return;  // not entered
            fr.subs.emplace_back(e.name);
            return;
          }
          if (e.links > 1 && !e.statFailed && !linked.insert(FileId{e.device, e.inode}).second) return;
          ++result.files;
          ++counted;
          const uint64_t size = e.size < kSize48Max ? e.size : kSize48Max;
          result.size = AddSaturated(result.size, size);
          const uint64_t occupied = OccupiedSize(e.attributes, e.size, e.allocated, options.cluster);
          const uint32_t categories =
              options.matcher != nullptr ? options.matcher->Match(MbStrRChr(e.name.data(), '.')) : 0;
          const bool typed = options.types || options.onlyType;
          if (typed) FoldType(e.name, kind);
          if (options.types) {
            SurveyType& t = types[kind];
            t.size = AddSaturated(t.size, size);
            t.occupied = AddSaturated(t.occupied, occupied);
            ++t.files;
            t.categories = categories;
          }
          if (options.count == 0 || (options.onlyType && kind != options.type)) return;
          const uint64_t at = seq++;
          if (heap.size() == options.count && size <= heap.front().file.size) return;
          Ranked r;
          r.seq = at;
          r.file.folder = relativeOf(fr);
          r.file.name.assign(e.name);
          r.file.size = size;
          r.file.occupied = occupied;
          r.file.modified = e.statFailed ? 0 : PackTime(e.writeTime);
          r.file.attributes = e.attributes & 0xFFFFu;
          r.file.categories = categories;
          if (heap.size() == options.count) {
            std::pop_heap(heap.begin(), heap.end(), lower);
            heap.back() = std::move(r);
          } else {
            heap.push_back(std::move(r));
          }
          std::push_heap(heap.begin(), heap.end(), lower);
        },
        cancel);
    if (progress != nullptr) progress->files.fetch_add(counted, std::memory_order_relaxed);
    if (!whole && !cancelled()) ++result.unreadable;
  };

  Frame root;
  root.h = top;
  stack.push_back(std::move(root));
  read(stack.back());
  while (!stack.empty() && !cancelled()) {
    Frame& fr = stack.back();
    if (fr.next < fr.subs.size()) {
      const std::string& name = fr.subs[fr.next++];
      const FolderHandle h = fs_.OpenChildOnVolume(fr.h, name, deviceKnown, device);
      if (h == kNoFolder) {
        ++result.unreadable;
        ++result.folders;
        continue;
      }
      Frame child;
      child.h = h;
      child.name = name;
      stack.push_back(std::move(child));
      if (stack.size() > kHeldHandles + 1) {
        Frame& far = stack[stack.size() - 1 - kHeldHandles];
        if (far.h != kNoFolder && stack.size() - 1 - kHeldHandles > 0) {
          fs_.Close(far.h);
          far.h = kNoFolder;
        }
      }
      read(stack.back());
      continue;
    }
    // Done with this folder: climb back, reopening the parent when it was let go.
    if (stack.size() == 1) break;
    Frame& parent = stack[stack.size() - 2];
    if (parent.h == kNoFolder) parent.h = fs_.OpenParent(fr.h);
    fs_.Close(fr.h);
    stack.pop_back();
    if (stack.back().h == kNoFolder) {
      // The way back is lost: what lies below the folders still pending is not read.
      ++result.unreadable;
      stack.back().next = stack.back().subs.size();
      while (stack.size() > 1 && stack.back().h == kNoFolder) stack.pop_back();
    }
  }
  for (std::size_t i = 1; i < stack.size(); ++i) fs_.Close(stack[i].h);
  result.cancelled = cancelled();

  std::sort(heap.begin(), heap.end(), Above);
  result.largest.reserve(heap.size());
  for (Ranked& r : heap) result.largest.push_back(std::move(r.file));
  result.types.reserve(types.size());
  for (auto& [ext, t] : types) {
    t.extension = ext;
    result.types.push_back(std::move(t));
  }
  std::sort(result.types.begin(), result.types.end(), [](const SurveyType& a, const SurveyType& b) {
    return a.size != b.size ? a.size > b.size : a.extension < b.extension;
  });
  return result;
}

}  // namespace ambrel
