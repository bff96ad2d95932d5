// AccountsFileLock: the flock on the accounts file, taken again when a rewrite replaced the file
// meanwhile.
#include "daemon/AccountsFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "foundation/Exception.h"

namespace emberd {

namespace {

/// Whether the open file is still the one the path names.
bool isCurrent(int fd, const char* path) {
  struct stat locked;
  struct stat named;
  return fstat(fd, &locked) == 0 && stat(path, &named) == 0 && locked.st_dev == named.st_dev &&
         locked.st_ino == named.st_ino;
}

}  // namespace

AccountsFileLock::AccountsFileLock(const char* path) {
  while (true) {
    file_.reset(open(path, O_RDONLY | O_CLOEXEC));
    if (!file_) throw new Exception("Cannot open %s.", path);
    int locked;
    do {
      locked = flock(file_.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    // Without flock (a file system that has none) the in-process mutex still serialises the
    // daemon's own threads; nothing better can be had.
    if (locked != 0 || isCurrent(file_.get(), path)) return;
  }
}

}  // namespace emberd
