// The first failure met while an operation works on one item, and the first entry the
// person chose to keep: what each backend's operations gather into a FileStay. Internal to
// the platform backends.
#pragma once

#include <cerrno>
#include <string>

#include "platform/FileOps.h"

namespace ambrel {

struct FileOpFailure {
  bool any = false;
  StayReason reason = StayReason::kSystemError;
  int error = 0;
  std::string detail;
  bool partly = false;  // the work went on past the failure (see FileStay::partly)
  // Entries the person chose to keep (a move's skipped names): no failure, but the item
  // stays; skippedAt is the first.
  bool skipped = false;
  std::string skippedAt;

  void Note(StayReason r, int e, const std::string& where) {
    if (any) return;
    any = true;
    reason = r;
    error = e;
    detail = where;
  }
  void Skip(const std::string& where) {
    if (skipped) return;
    skipped = true;
    skippedAt = where;
  }
  void NoteErrno(int e, const std::string& where) {
    Note(e == ENAMETOOLONG ? StayReason::kTooLong : StayReason::kSystemError, e, where);
  }
  // What the report says of the item at path that is still there: the failure, else the
  // kept names, else that it still exists.
  FileStay StayOf(const std::string& path) const {
    if (any)
      return FileStay{path, reason, error, detail == path ? std::string() : detail,
                      partly && !detail.empty() && detail != path};
    if (skipped)
      return FileStay{path, StayReason::kSkipped, 0, skippedAt == path ? std::string() : skippedAt,
                      !skippedAt.empty() && skippedAt != path};
    return FileStay{path, StayReason::kSystemError, EEXIST, std::string()};
  }
};

}  // namespace ambrel
