// AccountsFileLock: the lock on the accounts file that the daemon and emberd-admin share.
#pragma once

#include "foundation/Descriptor.h"

namespace emberd {

/// An exclusive lock on the accounts file that holds across processes: the daemon and
/// emberd-admin work on the same file. The lock is an flock on the file itself; as a rewrite
/// renames a new file over it, a lock taken on a file that has been replaced meanwhile is let
/// go and taken again on the current one. Held from construction to destruction.
class AccountsFileLock {
 public:
  /// Blocks until the file at `path` is locked. Throws "Cannot open %s." when it cannot be
  /// opened.
  explicit AccountsFileLock(const char* path);
  AccountsFileLock(const AccountsFileLock&) = delete;
  AccountsFileLock& operator=(const AccountsFileLock&) = delete;

 private:
  Descriptor file_;
};

}  // namespace emberd
