// The permission tests of a reload: the permission class of the given user and group on a path, and
// on every entry below it.
#include "config/PermissionChecks.h"

#include <dirent.h>
#include <sys/stat.h>

#include <string>

#include "foundation/DirectoryHandle.h"

namespace emberd {

namespace {

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

/// Calls `test` for every entry of the directory but "." and ".."; false when the directory
/// cannot be opened or at the first entry that fails.
template <typename Test>
bool everyEntry(const char* path, Test test) {
  DirectoryHandle directory = openDirectory(path);
  if (!directory) return false;
  while (struct dirent* entry = readdir(directory.get())) {
    // Following these would recurse into the same directory or climb to its parent.
    if (isDotOrDotDot(entry->d_name)) continue;
    std::string child = std::string(path) + "/" + entry->d_name;
    if (!test(child.c_str())) return false;
  }
  return true;
}

}  // namespace

bool isReadWritable(const char* path, uid_t uid, gid_t gid, int depth) {
  struct stat info;
  if (stat(path, &info) != 0) return false;
  // Exactly one class of bits decides, the owner's before the group's: with mode 0066 the owner is
  // refused although others may read and write.
  mode_t needed = S_IROTH | S_IWOTH;
  if (info.st_uid == uid) {
    needed = S_IRUSR | S_IWUSR;
  } else if (info.st_gid == gid) {
    needed = S_IRGRP | S_IWGRP;
  }
  if ((info.st_mode & needed) != needed) return false;
  // Depth 0 tests the path alone, depth 1 its entries too.
  if (!S_ISDIR(info.st_mode) || depth <= 0) return true;
  return everyEntry(path,
                    [&](const char* child) { return isReadWritable(child, uid, gid, depth - 1); });
}

bool isOwnedBy(const char* path, uid_t uid) {
  struct stat info;
  // lstat judges a symbolic link itself, so the descent cannot leave the tree or loop through one.
  if (lstat(path, &info) != 0 || info.st_uid != uid) return false;
  if (!S_ISDIR(info.st_mode)) return true;
  return everyEntry(path, [&](const char* child) { return isOwnedBy(child, uid); });
}

}  // namespace emberd
