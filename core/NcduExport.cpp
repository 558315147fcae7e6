/*
 * Streams a folder's subtree as the ncdu JSON export. ExportNcdu writes the header, then walks the
 * tree depth first with an explicit stack of Frames; each Frame keeps its folder's handle open
 * until all its subfolders are written. Writer::Folder lists one folder in a single enumeration,
 * writing the folder's entry and its files into out_ and handing back its subfolders.
 * Writer::Closed writes a subfolder that is not entered. Text gathers in out_, which ExportNcdu
 * passes to Flush, and every count lands in the shared ExportResult.
 */
#include "core/NcduExport.h"

#include <vector>

#include "core/FileListing.h"
#include "core/FolderReading.h"

namespace ambrel {

namespace {

// The flush threshold is 1048576 bytes. It is checked only after each subfolder, so out_ can pass
// it by one folder's listing.
constexpr std::size_t kFlushBytes = std::size_t{1} << 20;

// A subfolder seen while listing its parent. writeTime is 0 when its stat failed. mounted marks a
// mount point or, when the stat worked, a device other than the walk's.
struct Sub {
  std::string name;
  int64_t writeTime;
  bool mounted;
};

struct Frame {
  FolderHandle handle;
  std::vector<Sub> subs;
  std::size_t next = 0;
};

void AppendNumber(std::string& out, const char* key, uint64_t v) {
  out += ",\"";
  out += key;
  out += "\":";
  out += std::to_string(v);
}

class Writer {
 public:
  Writer(FileSystem& fs, const ExportOptions& o, ExportResult& r) : fs_(fs), o_(o), r_(r) {}

  // Bytes are counted even with no write callback, which counts as success. Only the first
  // failure's reason is kept.
  bool Flush() {
    if (out_.empty()) return true;
    r_.bytes += out_.size();
    const bool ok = !o_.write || o_.write(out_);
    out_.clear();
    if (!ok && r_.reason.empty()) r_.reason = "the export cannot be written";
    return ok;
  }

  // Reads the open folder h (named name, last written at writeTime) and writes its array
  // up to its last file; its subfolders are returned in subs. device: the volume's.
  void Folder(FolderHandle h, std::string_view name, int64_t writeTime, bool root, uint64_t device,
              std::vector<Sub>& subs) {
    // Files go to body_ first because the folder's own entry, written before them, can carry
    // read_error only once Enumerate reports whether the listing was whole.
    body_.clear();
    subs.clear();
    const bool whole = fs_.Enumerate(h, [&](const DirEntry& e) {
      if (e.attributes & kAttrDirectory) {
        subs.push_back(Sub{std::string(e.name), e.statFailed ? 0 : e.writeTime,
                           e.mountPoint || (!e.statFailed && e.device != device)});
        return;
      }
      ++r_.files;
      body_ += ",\n{\"name\":";
      AppendJsonName(body_, e.name);
      if (!e.statFailed) {
        if (e.size != 0) AppendNumber(body_, "asize", e.size);
        const uint64_t occupied = OccupiedSize(e.attributes, e.size, e.allocated, o_.clusterSize);
        if (occupied != 0) AppendNumber(body_, "dsize", occupied);
        if (e.writeTime > 0) AppendNumber(body_, "mtime", static_cast<uint64_t>(e.writeTime));
        // Only a file with more than one link carries ino, hlnkc and nlink.
        if (e.links > 1) {
          AppendNumber(body_, "ino", e.inode);
          body_ += ",\"hlnkc\":true";
          AppendNumber(body_, "nlink", e.links);
        }
      }
      if (e.attributes & (kAttrSymlink | kAttrSystem)) body_ += ",\"notreg\":true";
      body_ += '}';
    });
    // The leading comma always fits: the root follows the metadata object, and every other folder
    // follows its parent's entry or a sibling.
    out_ += ",\n[{\"name\":";
    AppendJsonName(out_, name);
    if (root) AppendNumber(out_, "dev", device);
    if (writeTime > 0) AppendNumber(out_, "mtime", static_cast<uint64_t>(writeTime));
    if (!whole) {
      out_ += ",\"read_error\":true";
      ++r_.unreadable;
    }
    out_ += '}';
    // The array stays open: ExportNcdu appends the subfolders and then the closing ']'.
    out_ += body_;
    ++r_.folders;
  }

  // A folder written without entries: another file system, or one that cannot be opened.
  void Closed(const Sub& s) {
    out_ += ",\n[{\"name\":";
    AppendJsonName(out_, s.name);
    if (s.writeTime > 0) AppendNumber(out_, "mtime", static_cast<uint64_t>(s.writeTime));
    if (s.mounted) {
      out_ += ",\"excluded\":\"otherfs\"}]";
      ++r_.mounts;
    } else {
      out_ += ",\"read_error\":true}]";
      ++r_.unreadable;
    }
    ++r_.folders;
  }

  std::string& out() { return out_; }

 private:
  FileSystem& fs_;
  const ExportOptions& o_;
  ExportResult& r_;
  std::string out_, body_;
};

}  // namespace

void AppendJsonName(std::string& out, std::string_view name) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

ExportResult ExportNcdu(FileSystem& fs, const std::string& folder, const ExportOptions& o) {
  ExportResult r;
  uint64_t device = 0;
  const FolderHandle top = fs.OpenFolder(folder, &device);
  if (top == kNoFolder) {
    r.reason = "cannot open '" + folder + "'";
    return r;
  }
  Writer w(fs, o, r);
  std::string& out = w.out();
  out += "[1,2,{\"progname\":\"ambrel\",\"progver\":";
  AppendJsonName(out, o.programVersion);
  AppendNumber(out, "timestamp", o.timestamp > 0 ? static_cast<uint64_t>(o.timestamp) : 0);
  out += '}';
  // The deepest a walk goes with a handle per level; deeper folders are written unread.
  const int depthLimit = fs.HandleBudget() > 64 ? fs.HandleBudget() - 32 : 32;
  std::vector<Frame> stack;
  stack.push_back(Frame{top, {}, 0});
  // root true gives the root alone a dev, and writeTime 0 leaves out its mtime.
  w.Folder(top, folder, 0, true, device, stack.back().subs);
  uint64_t lastReport = 0;
  // Ends the export early: every handle still open is closed.
  auto closeAll = [&] {
    for (Frame& g : stack) fs.Close(g.handle);
    return r;
  };
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.subs.size()) {
      fs.Close(f.handle);
      stack.pop_back();
      out += ']';
      continue;
    }
    if (o.stop && o.stop()) {
      r.stopped = true;
      r.reason = "stopped";
      return closeAll();
    }
    const Sub& s = f.subs[f.next++];
    FolderHandle h = kNoFolder;
    // Mounted subfolders are never opened. Once the stack reaches depthLimit, a subfolder is
    // written by Closed as unreadable; e.g. a handle budget of 100 gives a limit of 68 levels.
    if (!s.mounted && static_cast<int>(stack.size()) < depthLimit)
      h = fs.OpenChildOnVolume(f.handle, s.name, true, device);
    if (h == kNoFolder) {
      w.Closed(s);
    } else {
      Frame next{h, {}, 0};
      // Folder runs before push_back because s points into the stack, which push_back may
      // reallocate.
      w.Folder(h, s.name, s.writeTime, false, device, next.subs);
      stack.push_back(std::move(next));
    }
    if (out.size() >= kFlushBytes && !w.Flush()) return closeAll();
    if (o.progress && r.files + r.folders - lastReport >= 4096) {
      lastReport = r.files + r.folders;
      o.progress(r.folders, r.files);
    }
  }
  out += "]\n";
  if (!w.Flush()) return r;
  r.ok = true;
  return r;
}

}  // namespace ambrel
