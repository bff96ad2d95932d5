// The file permission tests of a configuration reload: read and write access, and ownership, of a
// path and what lies below it.
#pragma once

#include <sys/types.h>

namespace emberd {

// The file permission tests of a configuration reload.

/// Whether the permission class of (uid, gid) has read and write on `path` (links followed)
/// and, for a directory and depth > 0, on every entry below it down to `depth` levels.
bool isReadWritable(const char* path, uid_t uid, gid_t gid, int depth);

/// Whether `path` (a link judged itself) and everything below it is owned by `uid`.
bool isOwnedBy(const char* path, uid_t uid);

}  // namespace emberd
