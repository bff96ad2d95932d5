// ReplacementFile: a file written beside its target and renamed over it in one step.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "foundation/FileHandle.h"

namespace emberd {

/// A file that takes the place of another in one step: it is written under a temporary name
/// beside its target and renamed over it by commit(), so that a reader, or a crash in the
/// middle, sees the old content or the new one and never a part. Given up without commit,
/// the temporary is removed.
class ReplacementFile {
 public:
  /// Creates `temporary`, which must lie on the target's file system; whatever already exists
  /// at that name is never overwritten nor followed. Empty when it cannot be created.
  ReplacementFile(const char* target, const char* temporary, mode_t mode = 0666);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  explicit operator bool() const { return file_ != nullptr; }
  FILE* get() const { return file_.get(); }

  /// Flushes and closes the file and renames it over the target; with `durable` its data and
  /// the rename reach the disk first (fsync of the file and of its directory). False, with the
  /// temporary removed and the target untouched, when any step fails.
  bool commit(bool durable);

 private:
  void discard();

  std::string target_;
  std::string temporary_;
  FileHandle file_;
};

}  // namespace emberd
