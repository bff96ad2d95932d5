// BlankDirectory: the empty directory that a fast DVD+RW blank writes, accepted only where nobody
// else can have put anything.
#pragma once

namespace emberd {

/// The empty directory that a fast DVD+RW blank writes as the medium's new file system. It
/// sits in a shared place (below /tmp), so it is used only when nobody else can have put
/// anything there: created with mode 0700 when missing, and accepted only as a real directory
/// (no link) owned by the daemon's user, writable by nobody else, inside a parent of the same
/// kind, and empty.
class BlankDirectory {
 public:
  /// Creates `path` (and its parent) when missing and checks it as described above. Throws
  /// an Exception naming the path and the reason when it cannot be used safely.
  static void prepare(const char* path);
};

}  // namespace emberd
