// The empty directory of a fast DVD+RW blank. Its path is fixed and below /tmp, where any
// user may have created it first: an unchecked directory could hold someone's files, or be a
// link to another user's data, and those would be written onto the medium.
#include "writing/BlankDirectory.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "foundation/DirectoryHandle.h"
#include "foundation/Exception.h"
#include "foundation/FilePath.h"

namespace emberd {

namespace {

constexpr mode_t kPrivateMode = 0700;

[[noreturn]] void refuse(const char* path, const char* reason) {
  throw new Exception("unsafe blank directory %s: %s", path, reason);
}

void createIfMissing(const char* path) {
  if (mkdir(path, kPrivateMode) != 0 && errno != EEXIST) refuse(path, std::strerror(errno));
}

/// A real directory of the daemon's user that nobody else may change; the parent may also
/// belong to root.
void checkPrivateDirectory(const char* path, bool rootMayOwn) {
  struct stat info;
  if (lstat(path, &info) != 0) refuse(path, std::strerror(errno));
  if (S_ISLNK(info.st_mode)) refuse(path, "it is a symbolic link");
  if (!S_ISDIR(info.st_mode)) refuse(path, "it is not a directory");
  if (info.st_uid != geteuid() && !(rootMayOwn && info.st_uid == 0)) {
    refuse(path, "it belongs to another user");
  }
  if (info.st_mode & (S_IWGRP | S_IWOTH)) refuse(path, "other users may write to it");
}

void checkEmpty(const char* path) {
  DirectoryHandle dir = openDirectory(path);
  if (!dir) refuse(path, std::strerror(errno));
  while (const dirent* entry = readdir(dir.get())) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      refuse(path, "it is not empty");
    }
  }
}

}  // namespace

void BlankDirectory::prepare(const char* path) {
  FilePath directory(path);
  String parent(directory.getParent());
  createIfMissing(parent.cString());
  checkPrivateDirectory(parent.cString(), true);
  createIfMissing(directory.cString());
  checkPrivateDirectory(directory.cString(), false);
  checkEmpty(directory.cString());
}

}  // namespace emberd
