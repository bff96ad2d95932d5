// DirectoryHandle: the one owner of an open directory stream.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace emberd {

/// Closes a directory stream when its owner goes; the deleter of DirectoryHandle.
struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};

/// The one owner of an open directory stream: closed with closedir when the handle goes.
/// Empty when the open failed. Its descriptor (dirfd) serves the *at system calls, which
/// name a file relative to the directory instead of walking a whole path again.
using DirectoryHandle = std::unique_ptr<DIR, DirectoryCloser>;

/// opendir into a handle; empty (errno set) when the directory cannot be opened.
inline DirectoryHandle openDirectory(const char* path) { return DirectoryHandle(opendir(path)); }

/// Opens the directory `name` relative to the open directory `parent` (a descriptor, or
/// AT_FDCWD). A symbolic link in the last component is not followed: the open fails (errno
/// ENOTDIR or ELOOP), as for anything else that is not a directory. Empty (errno set) when it
/// cannot be opened.
inline DirectoryHandle openDirectoryAt(int parent, const char* name) {
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* directory = fdopendir(fd);
  if (directory == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return DirectoryHandle(directory);
}

/// The descriptor of an open directory handle, for the *at system calls; -1 for an empty one
/// (a call with it then fails with EBADF).
inline int descriptorOf(const DirectoryHandle& directory) {
  return directory ? dirfd(directory.get()) : -1;
}

}  // namespace emberd
