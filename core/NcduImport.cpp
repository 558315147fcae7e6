/*
 * Imports an ncdu JSON export into the folder tree in two passes. Reader::Run streams the text
 * once through JsonTokenizer, checking the header and the nesting of folder arrays. It keeps only
 * folders in a DirList, each with its direct files' sums and the byte offset of its array; files
 * are summed and dropped, and a multi-linked file with an inode adds its sizes once. BuildTree
 * then sums the totals bottom up and appends the folders to the FolderTree under its mutex,
 * freeing the read folders as it goes. ListImportedFiles later reopens the unchanged export at a
 * folder's offset to rebuild that folder's file records.
 */
#include "core/NcduImport.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <unordered_set>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "core/Categories.h"
#include "core/FileListing.h"
#include "core/JsonTokenizer.h"
#include "core/ScanData.h"
#include "platform/FileSystem.h"
#include "platform/Mbcs.h"

namespace ambrel {

namespace {

using Token = JsonTokenizer::Token;

// The mode's file kinds (POSIX values, as the export carries them on every platform).
constexpr uint64_t kModeKind = 0170000, kModeDir = 0040000, kModeRegular = 0100000, kModeLink = 0120000;

// One entry's fields as the export gives them.
struct Item {
  // The has flags tell an absent field from a zero one. nameTooLong records that the tokenizer cut
  // the name at its limit.
  struct Fields {
    bool hasName = false, nameTooLong = false;
    uint64_t asize = 0, dsize = 0, dev = 0, ino = 0, nlink = 0, mode = 0, mtime = 0;
    bool hasDev = false, hasIno = false, hasMode = false, hasMtime = false;
    bool hlnkc = false, notreg = false, readError = false, excluded = false, otherFs = false;
  };
  std::string name;
  Fields f;
  // Empty again, keeping the name's buffer.
  void Reset() {
    name.clear();
    f = Fields{};
  }
};

// The fields read; the rest are skipped.
enum class Field : uint8_t {
  Name,
  Asize,
  Dsize,
  Dev,
  Ino,
  Nlink,
  Mode,
  Mtime,
  Hlnkc,
  Notreg,
  ReadError,
  Excluded,
  Other
};

// Switching on the length first means a key is compared with at most five names. A key not listed
// here is Other.
Field FieldOf(std::string_view key) {
  const char* k = key.data();
  switch (key.size()) {
    case 3:
      if (std::memcmp(k, "dev", 3) == 0) return Field::Dev;
      if (std::memcmp(k, "ino", 3) == 0) return Field::Ino;
      break;
    case 4:
      if (std::memcmp(k, "name", 4) == 0) return Field::Name;
      if (std::memcmp(k, "mode", 4) == 0) return Field::Mode;
      break;
    case 5:
      if (std::memcmp(k, "asize", 5) == 0) return Field::Asize;
      if (std::memcmp(k, "dsize", 5) == 0) return Field::Dsize;
      if (std::memcmp(k, "nlink", 5) == 0) return Field::Nlink;
      if (std::memcmp(k, "mtime", 5) == 0) return Field::Mtime;
      if (std::memcmp(k, "hlnkc", 5) == 0) return Field::Hlnkc;
      break;
    case 6:
      if (std::memcmp(k, "notreg", 6) == 0) return Field::Notreg;
      break;
    case 8:
      if (std::memcmp(k, "excluded", 8) == 0) return Field::Excluded;
      break;
    case 10:
      if (std::memcmp(k, "read_error", 10) == 0) return Field::ReadError;
      break;
    default: break;
  }
  return Field::Other;
}

// kNames must follow Field's order, since the enum value is the index; Other maps to the empty
// text.
const char* FieldName(Field f) {
  static const char* const kNames[] = {"name",  "asize", "dsize",  "dev",        "ino",      "nlink", "mode",
                                       "mtime", "hlnkc", "notreg", "read_error", "excluded", ""};
  return kNames[static_cast<int>(f)];
}

// A folder as read, in the export's order (a folder before what it holds).
struct Dir {
  // Index of the parent in dirs, UINT32_MAX for the root. The name is the nameLength bytes of
  // Reader::names starting at nameAt.
  uint32_t parent;
  uint32_t nameAt, nameLength;
  // at is UINT64_MAX for a folder written as an object, which has no array to list.
  uint64_t at;                   // offset of its array in the export
  uint64_t size, occupied;       // its files', then (after the sums) its subtree's
  uint64_t cat[kCategoryCount];  // bytes per category, likewise
  // These are direct counts while reading; BuildTree fills the totals from the subtree.
  int32_t files, totalFiles;
  int32_t folders, totalFolders;
  uint32_t attributes;
  PackedTime modified;
  // True when the folder's entry has read_error or excluded.
  bool unreadable;
};

// The folders as read, in chunks of about a tree block: the list grows without copying
// what it holds, and its front is freed while the tree is built (ReleaseBelow), so that the
// folders are never held twice at full size.
class DirList {
 public:
  static constexpr std::size_t kChunk = 2048;
  std::size_t size() const { return size_; }
  // Index i lives in chunk i / 2048 at slot i % 2048; a released chunk must not be reached.
  Dir& operator[](std::size_t i) { return chunks_[i / kChunk][i % kChunk]; }
  void push_back(const Dir& d) {
    // A new chunk is allocated whenever size_ reaches a multiple of kChunk, so earlier folders
    // never move.
    if (size_ % kChunk == 0) chunks_.emplace_back(new Dir[kChunk]);
    chunks_.back()[size_ % kChunk] = d;
    ++size_;
  }
  // Frees the chunks that hold only folders below index i (which must not be used again).
  void ReleaseBelow(std::size_t i) {
    // e.g. ReleaseBelow(4096) frees chunks 0 and 1 (indices 0 to 4095) and stops at chunk 2, whose
    // end 6144 passes 4096. released_ keeps later calls from starting over.
    for (; released_ < chunks_.size() && (released_ + 1) * kChunk <= i; ++released_) chunks_[released_].reset();
  }

 private:
  std::vector<std::unique_ptr<Dir[]>> chunks_;
  std::size_t size_ = 0, released_ = 0;
};

// One folder array still open while reading: its index in dirs, the device its entries inherit
// when they carry no dev, and the path length its children add to.
struct Level {
  uint32_t dir;
  uint64_t device;
  std::size_t pathLength;
};

// The pair is (device, inode): the inode is multiplied by a 64-bit constant and XORed with the
// device.
struct FileIdHash {
  std::size_t operator()(const std::pair<uint64_t, uint64_t>& f) const {
    return std::hash<uint64_t>()(f.second * 0x9E3779B97F4A7C15ull ^ f.first);
  }
};

bool Seek(std::FILE* f, uint64_t at) {
#ifdef _WIN32
  return _fseeki64(f, static_cast<long long>(at), SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0;
#endif
}

struct FileStamp {
  uint64_t bytes = 0;
  int64_t writeNs = 0;
  bool ok = false;
};

// Gives the size and the write time in nanoseconds; ok stays false if either query fails.
// ImportNcdu stores them, and ListImportedFiles compares them to tell whether the export changed.
FileStamp StampOf(const std::string& path) {
  FileStamp s;
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(path, ec);
  if (ec) return s;
  const auto when = std::filesystem::last_write_time(path, ec);
  if (ec) return s;
  s.bytes = bytes;
  s.writeNs = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  s.ok = true;
  return s;
}

// Caps a size at kSize48Max so it fits the 48-bit size fields.
uint64_t Clamp48(uint64_t v) { return v < kSize48Max ? v : kSize48Max; }

// Reads the fields of an object whose '{' was just read, up to its '}'. Unknown fields
// are skipped whole. False with why on a fault.
bool ReadItem(JsonTokenizer& tok, Item& item, std::string& why) {
  item.Reset();
  Item::Fields& f = item.f;
  for (;;) {
    Token t = tok.Next();
    if (t == Token::ObjectEnd) return true;
    if (t != Token::Key) {
      why = tok.Reason();
      return false;
    }
    const Field field = FieldOf(tok.Text());
    // The key's offset, so that a bad value is reported at its key.
    const uint64_t keyAt = tok.TokenOffset();
    t = tok.Next();
    if (t == Token::Error) {
      why = tok.Reason();
      return false;
    }
    // Accepts only a Number token that is neither negative nor fractional; e.g. "asize":-1 or 1.5
    // fails with the field's name and the key's byte.
    auto number = [&](uint64_t& out, bool* has) {
      if (t != Token::Number || tok.Negative() || !tok.Whole()) {
        why = std::string("the field \"") + FieldName(field) + "\" at byte " + std::to_string(keyAt) +
              " is not a whole number of 0 or more";
        return false;
      }
      out = tok.Number();
      if (has != nullptr) *has = true;
      return true;
    };
    auto flag = [&](bool& out) {
      if (t != Token::True && t != Token::False) {
        why = std::string("the field \"") + FieldName(field) + "\" at byte " + std::to_string(keyAt) +
              " is not true or false";
        return false;
      }
      out = t == Token::True;
      return true;
    };
    bool ok = true;
    switch (field) {
      case Field::Name:
        if (t != Token::String) {
          why = "the name at byte " + std::to_string(keyAt) + " is not a text";
          return false;
        }
        item.name.assign(tok.Text());
        f.hasName = true;
        // A name cut at the tokenizer's limit is kept but flagged, and NameSound then refuses it.
        f.nameTooLong = tok.Truncated();
        break;
      case Field::Asize: ok = number(f.asize, nullptr); break;
      case Field::Dsize: ok = number(f.dsize, nullptr); break;
      case Field::Dev: ok = number(f.dev, &f.hasDev); break;
      case Field::Ino: ok = number(f.ino, &f.hasIno); break;
      case Field::Nlink: ok = number(f.nlink, nullptr); break;
      case Field::Mode: ok = number(f.mode, &f.hasMode); break;
      case Field::Mtime: ok = number(f.mtime, &f.hasMtime); break;
      case Field::Hlnkc: ok = flag(f.hlnkc); break;
      case Field::Notreg: ok = flag(f.notreg); break;
      case Field::ReadError: ok = flag(f.readError); break;
      case Field::Excluded:
        // A text saying why ("pattern", "otherfs", "kernfs", "frmlnk"); older writers put true.
        if (t == Token::String) {
          const std::string_view v = tok.Text();
          f.excluded = true;
          // Only these texts set otherFs, which makes Run and ListImportedFiles take the object
          // for a folder. Any other text, such as "pattern", only sets excluded.
          f.otherFs = v == "otherfs" || v == "othfs" || v == "kernfs";
        } else if (t == Token::True || t == Token::False) {
          f.excluded = t == Token::True;
        } else {
          // Any other value is skipped whole, and excluded stays false.
          ok = tok.SkipValue(t);
          if (!ok) why = tok.Reason();
        }
        break;
      case Field::Other:
        // uid, gid and what later writers add: not used.
        ok = tok.SkipValue(t);
        if (!ok) why = tok.Reason();
        break;
    }
    if (!ok) return false;
  }
}

// Whether the name can be an entry's (the common case, checked without building a text).
bool NameSound(const Item& item) {
  const std::string& n = item.name;
  // Refuses the same names as NameFault; the two must change together.
  return item.f.hasName && !item.f.nameTooLong && !n.empty() && !(n[0] == '.' && (n.size() == 1 || n == "..")) &&
         std::memchr(n.data(), '/', n.size()) == nullptr && std::memchr(n.data(), '\0', n.size()) == nullptr;
}

// Why a name cannot be an entry's; empty when it can.
std::string NameFault(const Item& item, uint64_t at) {
  const std::string where = " at byte " + std::to_string(at);
  if (!item.f.hasName) return "an entry without a name" + where;
  if (item.f.nameTooLong) return "a name longer than " + std::to_string(kImportNameLimit) + " bytes" + where;
  if (item.name.empty()) return "an empty name" + where;
  if (item.name == "." || item.name == "..") return "the name \"" + item.name + "\"" + where;
  if (item.name.find('/') != std::string::npos) return "a name holding '/'" + where;
  if (item.name.find('\0') != std::string::npos) return "a name holding a NUL byte" + where;
  return std::string();
}

uint32_t AttributesOf(const Item& item, bool folder) {
  uint32_t a = folder ? kAttrDirectory : 0;
  // A leading dot makes the entry hidden.
  if (!item.name.empty() && item.name[0] == '.') a |= kAttrHidden;
  // 0200 is the owner's write bit: a mode without it gives read-only, and no mode sets nothing.
  if (item.f.hasMode && (item.f.mode & 0200) == 0) a |= kAttrReadOnly;
  if (!folder) {
    const uint64_t kind = item.f.mode & kModeKind;
    // A link mode gives symlink. Any other non-regular kind, or notreg when there is no mode,
    // gives system.
    if (item.f.hasMode && kind == kModeLink)
      a |= kAttrSymlink;
    else if ((item.f.hasMode && kind != kModeRegular) || (!item.f.hasMode && item.f.notreg))
      a |= kAttrSystem;
    // e.g. asize 10000 with dsize 4096 is sparse, and so is any nonzero asize with no dsize.
    if (item.f.dsize < item.f.asize) a |= kAttrSparse;
  }
  return a;
}

PackedTime TimeOf(const Item& item) {
  // An absent mtime, or one of 2^62 or more, gives 0, so the cast to int64_t stays positive.
  return item.f.hasMtime && item.f.mtime < (uint64_t{1} << 62) ? PackTime(static_cast<int64_t>(item.f.mtime)) : 0;
}

// The reading of one export into folders, before anything of the tree changes.
class Reader {
 public:
  explicit Reader(const ExtensionLists& lists) : matcher_(lists) {}

  // Reads the whole export through tok (used only during the call).
  bool Run(JsonTokenizer& tok, ImportedScan& scan, std::string& why);

  // Every folder read, in the export's order, so a parent always has a lower index than its
  // subfolders.
  DirList dirs;
  // All folder names back to back, without separators.
  std::string names;
  // Files counted, each link of a multi-linked file included.
  uint64_t files = 0;
  // The root's path as ImportedRootName gives it, ending in '/'.
  std::string rootName;

 private:
  bool Fail(std::string& why, const std::string& text) {
    why = text;
    return false;
  }
  bool Header(ImportedScan& scan, std::string& why);
  // A folder whose '[' was just read (at the token's offset), below parent (UINT32_MAX for
  // the root). Pushes it when it has entries to read.
  bool OpenFolder(uint32_t parent, std::string& why);
  bool AddFolder(uint32_t parent, const Item& item, uint64_t at, bool unreadable, std::string& why);
  bool AddFile(const Item& item, uint64_t at, std::string& why);

  // The categories of a file's name: Match, remembered for short extensions (the
  // extensions of a tree are few and come again and again).
  uint32_t CategoriesOf(const std::string& name);

  // Set by Run for the length of one read.
  JsonTokenizer* tok_ = nullptr;
  ExtensionMatcher matcher_;
  struct Remembered {
    uint64_t extension = 0;  // its bytes, dot first, zero-padded (a name holds no NUL)
    uint32_t mask = 0;
  };
  // 256 slots, each holding the last extension whose hash landed there; a collision simply
  // replaces it.
  std::array<Remembered, 256> remembered_{};
  std::vector<Level> stack_;
  // The (device, inode) of each multi-linked file already summed.
  std::unordered_set<std::pair<uint64_t, uint64_t>, FileIdHash> linked_;
};

bool Reader::Header(ImportedScan& scan, std::string& why) {
  Token t = tok_->Next();
  if (t == Token::Error) return Fail(why, "not a JSON export: " + tok_->Reason());
  if (t != Token::ArrayBegin) return Fail(why, "not an export of a disk scan: the file does not begin with '['");
  t = tok_->Next();
  if (t != Token::Number) return Fail(why, t == Token::Error ? tok_->Reason() : "no format version at byte 1");
  // The major version must be exactly 1; the minor one may be any whole number.
  if (tok_->Number() != 1 || tok_->Negative() || !tok_->Whole())
    return Fail(why, "format version " + std::to_string(tok_->Number()) + " (only 1.x is read)");
  t = tok_->Next();
  if (t != Token::Number || tok_->Negative() || !tok_->Whole())
    return Fail(why, t == Token::Error ? tok_->Reason() : "no minor format version after the major one");
  t = tok_->Next();
  if (t != Token::ObjectBegin)
    return Fail(
        why, t == Token::Error ? tok_->Reason() : "no metadata object at byte " + std::to_string(tok_->TokenOffset()));
  std::string progname, progver;
  for (;;) {
    t = tok_->Next();
    if (t == Token::ObjectEnd) break;
    if (t != Token::Key) return Fail(why, tok_->Reason());
    const std::string key(tok_->Text());
    t = tok_->Next();
    // A timestamp of 2^62 or more, or of another type, is skipped like an unknown key.
    if (key == "timestamp" && t == Token::Number && !tok_->Negative() && tok_->Number() < (uint64_t{1} << 62))
      scan.timestamp = static_cast<int64_t>(tok_->Number());
    else if (key == "progname" && t == Token::String)
      progname = std::string(tok_->Text().substr(0, 64));
    else if (key == "progver" && t == Token::String)
      progver = std::string(tok_->Text().substr(0, 64));
    else if (!tok_->SkipValue(t))
      return Fail(why, tok_->Reason());
  }
  // The program is progname and progver joined by a space, progname alone without a version, and
  // empty without a name.
  scan.program = progname.empty() ? std::string() : progver.empty() ? progname : progname + " " + progver;
  return true;
}

bool Reader::AddFolder(uint32_t parent, const Item& item, uint64_t at, bool unreadable, std::string& why) {
  // The count is checked before the folder is stored, so the limit is never passed.
  if (dirs.size() >= static_cast<std::size_t>(kScanDataCountLimit))
    return Fail(why, "more than " + std::to_string(kScanDataCountLimit) + " folders at byte " + std::to_string(at));
  Dir d{};
  d.parent = parent;
  d.nameAt = static_cast<uint32_t>(names.size());
  d.nameLength = static_cast<uint32_t>(item.name.size());
  // The names must stay addressable by 32-bit offsets.
  if (names.size() + item.name.size() > UINT32_MAX) return Fail(why, "the names do not fit in memory");
  names.append(item.name);
  d.at = at;
  d.attributes = AttributesOf(item, true);
  d.modified = TimeOf(item);
  d.unreadable = unreadable;
  dirs.push_back(d);
  // Only the parent's direct count grows here; BuildTree adds up the totals.
  if (parent != UINT32_MAX) ++dirs[parent].folders;
  return true;
}

bool Reader::AddFile(const Item& item, uint64_t at, std::string& why) {
  if (!NameSound(item)) return Fail(why, NameFault(item, at));
  if (files >= static_cast<uint64_t>(kScanDataCountLimit))
    return Fail(why, "more than " + std::to_string(kScanDataCountLimit) + " files at byte " + std::to_string(at));
  ++files;
  const Level& level = stack_.back();
  Dir& d = dirs[level.dir];
  // The file is counted in its folder even when it is a repeated link; only its sizes are kept
  // from counting twice.
  ++d.files;
  // A file of several links counts once, where it is met first (as a scan of the tree
  // meets it: a folder before its subfolders, siblings in the export's order).
  if ((item.f.hlnkc || item.f.nlink > 1) && item.f.hasIno) {
    // Without its own dev, the file takes the open folder's device, which is inherited down from
    // the root.
    const uint64_t device = item.f.hasDev ? item.f.dev : level.device;
    if (!linked_.emplace(device, item.f.ino).second) return true;
  }
  // asize and dsize are capped before adding, and the sums saturate.
  const uint64_t real = Clamp48(item.f.asize);
  d.size = AddSaturated(d.size, real);
  d.occupied = AddSaturated(d.occupied, Clamp48(item.f.dsize));
  const uint32_t mask = CategoriesOf(item.name);
  // Each category set in the mask receives the file's apparent size, so a file in two categories
  // counts in both.
  for (int j = 0; j < kCategoryCount; ++j)
    if (mask & (1u << j)) d.cat[j] = AddSaturated(d.cat[j], real);
  return true;
}

uint32_t Reader::CategoriesOf(const std::string& name) {
  const char* dot = MbStrRChr(name.c_str(), '.');
  if (dot == nullptr) return 0;
  // The extension's length with its dot; e.g. "a.txt" gives 4.
  const std::size_t length = name.size() - static_cast<std::size_t>(dot - name.c_str());
  // Extensions longer than 8 bytes with their dot are matched every time and never remembered.
  if (length > sizeof(uint64_t)) return matcher_.Match(dot);
  uint64_t key = 0;
  // The extension's bytes fill key's first bytes and the rest stays zero; e.g. ".txt" fills 4 of
  // its 8 bytes.
  std::memcpy(&key, dot, length);
  // The top 8 bits of the product pick one of the 256 slots.
  Remembered& r = remembered_[(key * 0x9E3779B97F4A7C15ull) >> 56];
  if (r.extension != key) r = Remembered{key, matcher_.Match(dot)};
  return r.mask;
}

bool Reader::OpenFolder(uint32_t parent, std::string& why) {
  // The offset of the '[' just read becomes the folder's at, where ListImportedFiles later seeks.
  const uint64_t at = tok_->TokenOffset();
  const Token t = tok_->Next();
  if (t != Token::ObjectBegin)
    return Fail(
        why, t == Token::Error ? tok_->Reason() : "a folder without its own entry first at byte " + std::to_string(at));
  Item item;
  if (!ReadItem(*tok_, item, why)) return false;
  std::size_t pathLength;
  uint64_t device;
  if (parent == UINT32_MAX) {
    // The root's name is a path, so unlike other names it may hold '/'. It must still be present,
    // non-empty, uncut and free of NUL.
    if (!item.f.hasName || item.name.empty() || item.f.nameTooLong || item.name.find('\0') != std::string::npos)
      return Fail(why, "the scanned folder has no usable name at byte " + std::to_string(at));
    rootName = ImportedRootName(item.name);
    pathLength = rootName.size();
    // The root's device is its dev, or 0 when absent.
    device = item.f.dev;
  } else {
    if (!NameSound(item)) return Fail(why, NameFault(item, at));
    const Level& up = stack_.back();
    // Each child adds a '/' and its name to its parent's length.
    pathLength = up.pathLength + 1 + item.name.size();
    device = item.f.hasDev ? item.f.dev : up.device;
  }
  if (pathLength > kScanDataPathLimit)
    return Fail(why,
                "a path longer than " + std::to_string(kScanDataPathLimit) + " bytes at byte " + std::to_string(at));
  // An excluded or read_error folder is still pushed, and any entries its array holds are read,
  // but it is marked unreadable.
  if (!AddFolder(parent, item, at, item.f.readError || item.f.excluded, why)) return false;
  stack_.push_back(Level{static_cast<uint32_t>(dirs.size() - 1), device, parent == UINT32_MAX ? 0 : pathLength});
  // The root's stored length drops its trailing '/', so its children's + 1 counts it once: for
  // root "/home/" it is 5, and child "a" gives 7, the length of "/home/a".
  if (parent == UINT32_MAX) stack_.back().pathLength = rootName.size() - 1;
  return true;
}

bool Reader::Run(JsonTokenizer& tok, ImportedScan& scan, std::string& why) {
  tok_ = &tok;
  if (!Header(scan, why)) return false;
  Token t = tok_->Next();
  if (t != Token::ArrayBegin)
    return Fail(why, t == Token::Error
                         ? tok_->Reason()
                         : "no scanned folder after the metadata at byte " + std::to_string(tok_->TokenOffset()));
  if (!OpenFolder(UINT32_MAX, why)) return false;
  // Each token belongs to the innermost open array: ']' closes it, '[' opens a subfolder, and '{'
  // is a file or a folder with no array.
  while (!stack_.empty()) {
    t = tok_->Next();
    const uint64_t at = tok_->TokenOffset();
    if (t == Token::ArrayEnd) {
      stack_.pop_back();
    } else if (t == Token::ArrayBegin) {
      if (!OpenFolder(stack_.back().dir, why)) return false;
    } else if (t == Token::ObjectBegin) {
      Item item;
      if (!ReadItem(*tok_, item, why)) return false;
      // A folder written as an object: left out of the scan (another file system) or
      // said to be one by its mode. It holds nothing that was read.
      if (item.f.otherFs || (item.f.hasMode && (item.f.mode & kModeKind) == kModeDir)) {
        if (!NameSound(item)) return Fail(why, NameFault(item, at));
        // UINT64_MAX as at means BuildTree records no offset for this folder, so it lists no
        // files.
        if (!AddFolder(stack_.back().dir, item, UINT64_MAX, item.f.excluded || item.f.readError, why)) return false;
      } else if (!AddFile(item, at, why)) {
        return false;
      }
    } else if (t == Token::Error) {
      return Fail(why, tok_->Reason());
    } else {
      return Fail(why, "an entry that is neither a folder nor a file at byte " + std::to_string(at));
    }
  }
  // After the root's array, the outer array must end, and then the text.
  t = tok_->Next();
  if (t != Token::ArrayEnd)
    return Fail(why, t == Token::Error ? tok_->Reason()
                                       : "more than one scanned folder at byte " + std::to_string(tok_->TokenOffset()));
  t = tok_->Next();
  if (t != Token::End) return Fail(why, tok_->Reason());
  return true;
}

// Makes the folders read the tree, each folder's subfolders one run after it in the
// export's order. The folders' totals are summed first, bottom up (a folder comes after
// its parent in dirs), so that no record is walked to the root.
bool BuildTree(DirList& dirs, const std::string& names, const std::string& rootName, FolderTree& tree,
               std::vector<std::pair<NodeRef, uint64_t>>& entriesAt) REQUIRES(tree.Mutex()) {
  const std::size_t n = dirs.size();
  for (std::size_t i = 0; i < n; ++i) {
    Dir& d = dirs[i];
    d.totalFiles = d.files;
    d.totalFolders = d.folders;
  }
  // Walking down from the last index, every descendant of a folder has a higher index, so it has
  // already added into the folder before the folder adds itself to its parent.
  for (std::size_t i = n; i-- > 1;) {
    Dir& d = dirs[i];
    Dir& p = dirs[d.parent];
    p.size = AddSaturated(p.size, d.size);
    p.occupied = AddSaturated(p.occupied, d.occupied);
    for (int j = 0; j < kCategoryCount; ++j) p.cat[j] = AddSaturated(p.cat[j], d.cat[j]);
    p.totalFiles += d.totalFiles;
    p.totalFolders += d.totalFolders;
  }
  // Each folder's children, in order.
  std::vector<uint32_t> start(n + 1, 0), order(n > 0 ? n - 1 : 0);
  for (std::size_t i = 1; i < n; ++i) ++start[dirs[i].parent + 1];
  for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
  {
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    // e.g. parents 0, 0, 1 for folders 1 to 3 give start 0, 2, 3, 3, 3 and order 1, 2, 3: folder 0
    // holds 1 and 2, and folder 1 holds 3. The ascending fill keeps the export's order.
    for (std::size_t i = 1; i < n; ++i) order[fill[dirs[i].parent]++] = static_cast<uint32_t>(i);
  }
  std::vector<NodeRef> handle(n, kNullNode);
  entriesAt.clear();
  entriesAt.reserve(n);
  // A false return here or from AppendFolder leads ImportNcdu to free the tree.
  if (!tree.CreateRoot(rootName)) return false;
  handle[0] = tree.Root();
  auto store = [&](std::size_t i) {
    const Dir& d = dirs[i];
    FolderNode r = tree.node(handle[i]);
    r.setDirectFiles(d.files);
    r.setTotalFiles(d.totalFiles);
    r.setDirectFolders(d.folders);
    r.setTotalFolders(d.totalFolders);
    r.setSize(Size48::From(d.size));
    r.setOccupied(Size48::From(d.occupied));
    // Each category's share is taken against the folder's subtree size.
    for (int j = 0; j < kCategoryCount; ++j) r.setShare(j, ShareOf(Size48::From(d.size), Size48::From(d.cat[j])));
    // Directory is set and the listing flags are cleared; unreadable is then set again from the
    // export.
    uint32_t flags = (r.flags() & ~(kNodeUnlisted | kNodeIncomplete | kNodeUnreadable)) | kAttrDirectory;
    if (d.unreadable) flags |= kNodeUnreadable;
    r.setFlags(flags);
    r.setModified(d.modified);
    // The export has no creation time, so created repeats modified.
    r.setCreated(d.modified);
    // Only folders with an array get an offset.
    if (d.at != UINT64_MAX) entriesAt.emplace_back(handle[i], d.at);
  };
  store(0);
  // Parents come before children in index order, so handle[i] is set before i's children are
  // appended.
  for (std::size_t i = 0; i < n; ++i) {
    NodeRef previous = kNullNode;
    for (uint32_t k = start[i]; k < start[i + 1]; ++k) {
      const uint32_t c = order[k];
      const Dir& d = dirs[c];
      const NodeRef h = tree.AppendFolder(std::string_view(names.data() + d.nameAt, d.nameLength), d.attributes,
                                          d.modified, d.modified);
      if (h == kNullNode) return false;
      // Only the first child is linked from its parent; the siblings follow it as one run.
      if (previous == kNullNode) tree.node(handle[i]).setFirstChild(h);
      tree.node(h).setParent(handle[i]);
      handle[c] = h;
      previous = h;
      store(c);
    }
    // Every folder up to i + 1 is in the tree now (a folder's parent comes before it).
    dirs.ReleaseBelow(i + 1);
  }
  // Sorted so that EntriesAt can binary search by node.
  std::sort(entriesAt.begin(), entriesAt.end());
  tree.SetCurrentFolder(tree.Root());
  return true;
}

}  // namespace

std::string ImportedRootName(const std::string& exportRoot) {
  std::string r = exportRoot;
  // e.g. "home//" becomes "/home//" and then "/home/"; an empty name becomes "/".
  if (r.empty() || r[0] != '/') r.insert(r.begin(), '/');
  while (r.size() > 1 && r.back() == '/' && r[r.size() - 2] == '/') r.pop_back();
  if (r.back() != '/') r.push_back('/');
  return r;
}

uint64_t ImportedScan::EntriesAt(NodeRef f) const {
  // Pairs sort by node first, so lower_bound with offset 0 lands on f's pair if there is one.
  auto it = std::lower_bound(entriesAt.begin(), entriesAt.end(), std::make_pair(f, uint64_t{0}));
  return it != entriesAt.end() && it->first == f ? it->second : UINT64_MAX;
}

std::string DefaultImportLabel(const std::string& path) {
  std::string base = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  // The ".json" suffix is dropped only if a name remains: "scan.json" gives "scan", while ".json"
  // stays as it is.
  if (base.size() > 5 && base.ends_with(".json")) base.resize(base.size() - 5);
  return base;
}

ImportResult ImportNcdu(const std::string& path, const ExtensionLists& lists, FolderTree& tree, ImportedScan& scan,
                        const std::function<void()>& beforeReplace) {
  ImportResult result;
  // The stamp is taken before opening and stored, so that ListImportedFiles can tell a changed
  // file.
  const FileStamp stamp = StampOf(path);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr || !stamp.ok) {
    if (f != nullptr) std::fclose(f);
    result.reason = "cannot open '" + path + "': " + std::strerror(errno);
    return result;
  }
  ImportedScan next;
  next.file = path;
  next.fileBytes = stamp.bytes;
  next.fileWriteNs = stamp.writeNs;
  std::string why;
  // Until BuildTree, all work is on next and the reader, so a failure there leaves tree and scan
  // as they were.
  try {
    Reader reader(lists);
    bool read;
    {
      JsonTokenizer tok(f, 0, kImportNameLimit);  // its buffer is freed before the tree is built
      read = reader.Run(tok, next, why);
    }
    std::fclose(f);
    f = nullptr;
    if (!read) {
      result.reason = why;
      return result;
    }
    // The records must fit the tree's handle space (4 GiB less a block per page of slack).
    const uint64_t recordBytes =
        reader.dirs.size() * (kNodeHeaderSize + 1) + reader.names.size() + reader.rootName.size();
    // The limit is 2^32 - 2^28 bytes, which is 3.75 GiB.
    if (recordBytes > (uint64_t{1} << 32) - (uint64_t{1} << 28)) {
      result.reason = "the folders take more than the tree can hold";
      return result;
    }
    // rootPath drops the trailing '/' except for "/" itself: "/home/" gives "/home".
    next.rootPath = reader.rootName.size() > 1 ? reader.rootName.substr(0, reader.rootName.size() - 1) : "/";
    // beforeReplace runs outside the tree's lock, just before the tree is replaced.
    if (beforeReplace) beforeReplace();
    MutexLock lock(tree.Mutex());
    if (!BuildTree(reader.dirs, reader.names, reader.rootName, tree, next.entriesAt)) {
      // A partly built tree is freed, so the tree is left empty while scan stays as it was.
      tree.FreeTree();
      result.reason = "there is no memory for the tree";
      return result;
    }
    result.folders = reader.dirs.size();
    result.files = reader.files;
  } catch (const std::bad_alloc&) {
    if (f != nullptr) std::fclose(f);
    result.reason = "there is no memory to read it";
    return result;
  }
#ifdef __GLIBC__
  // The folders as read were freed while the tree was built, in pieces between the tree's
  // blocks: the whole pages among them go back to the system rather than stay counted.
  malloc_trim(0);
#endif
  // The label belongs to the scan being replaced and carries over to the new one.
  next.label = scan.label;
  scan = std::move(next);
  result.ok = true;
  return result;
}

uint32_t ListImportedFiles(const ImportedScan& scan, NodeRef folder, std::vector<std::unique_ptr<uint8_t[]>>& store,
                           std::vector<const uint8_t*>& destination) {
  // destination is only appended to; each pointer added is owned by the buffer pushed to store.
  store.clear();
  const uint64_t at = scan.EntriesAt(folder);
  if (at == UINT64_MAX) return 0;
  const FileStamp now = StampOf(scan.file);
  // A changed size or write time means the stored offsets may no longer fit, so nothing is listed.
  if (!now.ok || now.bytes != scan.fileBytes || now.writeNs != scan.fileWriteNs) return 0;
  std::FILE* f = std::fopen(scan.file.c_str(), "rb");
  if (f == nullptr) return 0;
  uint32_t count = 0;
  if (Seek(f, at)) {
    // The tokenizer starts at at, so its offsets stay those of the whole file.
    JsonTokenizer tok(f, at, kImportNameLimit);
    Token t = tok.Next();
    std::string why;
    Item item;
    // The array must open with the folder's own entry, which is read and dropped.
    if (t == Token::ArrayBegin && tok.Next() == Token::ObjectBegin && ReadItem(tok, item, why)) {
      for (;;) {
        t = tok.Next();
        // Subfolder arrays are skipped whole. The folder's closing ']' or any fault ends the loop.
        if (t == Token::ArrayBegin) {
          if (!tok.SkipValue(t)) break;
          continue;
        }
        if (t != Token::ObjectBegin || !ReadItem(tok, item, why)) break;
        // Folder objects and names that cannot be entries are passed over.
        if (item.f.otherFs || (item.f.hasMode && (item.f.mode & kModeKind) == kModeDir) || !NameSound(item)) continue;
        // The fixed part, the name and its NUL. The copy below takes the NUL from std::string's
        // terminator.
        const std::size_t bytes = kFileEntryFixedSize + item.name.size() + 1;
        std::unique_ptr<uint8_t[]> e(new (std::nothrow) uint8_t[bytes]);
        // Running out of memory stops the listing with the files built so far.
        if (!e) break;
        uint8_t* p = e.get();
        const PackedTime when = TimeOf(item);
        StoreField<uint32_t>(p + file_off::created, when);
        StoreField<uint32_t>(p + file_off::modified, when);
        StoreSize48(p + file_off::size, Size48::From(Clamp48(item.f.asize)));
        StoreSize48(p + file_off::occupied, Size48::From(Clamp48(item.f.dsize)));
        // The folder's node is stored as the parent.
        StoreField<uint32_t>(p + file_off::parent, folder);
        StoreField<uint32_t>(p + file_off::attributes, AttributesOf(item, false));
        std::memcpy(p + file_off::name, item.name.data(), item.name.size() + 1);
        destination.push_back(p);
        store.push_back(std::move(e));
        ++count;
      }
    }
  }
  std::fclose(f);
  return count;
}

}  // namespace ambrel
