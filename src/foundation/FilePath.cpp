// FilePath and the path helpers: normal form, parents, the search path, making and removing trees.
#include "foundation/FilePath.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/DirectoryHandle.h"

namespace emberd {

namespace {

void dropTrailingSlashes(std::string& path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
}

}  // namespace

// path_ is built before a temporary argument is freed; the caller must not use that argument
// afterwards.
FilePath::FilePath(const String& path) : path_(path) {
  if (path.isTemporary()) String::free(const_cast<String*>(&path));
  normalize();
}

FilePath::FilePath(const char* path) : path_(path) { normalize(); }

// "/usr//" becomes "/usr" and "/" stays. The kept parent is dropped because it belonged to the
// former text.
void FilePath::normalize() {
  int length = path_.length();
  while (length > 1 && path_.charAt(length - 1) == '/') --length;
  if (length != path_.length()) path_.swap(path_.substring(0, length));
  parent_.reset();
}

const String& FilePath::getParent() {
  if (!parent_) {
    // "/etc/motd" gives "/etc"; in "/etc" the slash is at index 0, so the parent is "/".
    int slash = path_.lastIndexOf("/");
    if (slash > 0) {
      parent_.emplace(path_.substring(0, slash));
    } else {
      parent_.emplace("/");
    }
  }
  return *parent_;
}

String FilePath::searchPath() const { return emberd::searchPath(path_.cString()); }

String searchPath(const char* name) {
  const char* pathVariable = std::getenv("PATH");
  if (std::strchr(name, '/') || !pathVariable) return String(name);
  std::string directories = pathVariable;
  size_t start = 0;
  while (true) {
    size_t end = directories.find(':', start);
    std::string element = directories.substr(start, end == std::string::npos ? end : end - start);
    // An empty element, as in the middle of "/bin::/usr/bin", stands for the current directory, so
    // the name is tried as it is.
    std::string candidate = element.empty() ? std::string(name) : element + "/" + name;
    if (pathExists(candidate.c_str())) return String(candidate.c_str());
    if (end == std::string::npos) return String(name);
    start = end + 1;
  }
}

bool makeDirectories(const char* path) {
  std::string prefix;
  for (const char* p = path;; ++p) {
    if (*p == '/' || *p == '\0') {
      // For "/a/b" the prefix is empty at the first slash and skipped, then "/a" and "/a/b" are
      // created in turn.
      std::string component = prefix;
      dropTrailingSlashes(component);
      if (!component.empty() && !pathExists(component.c_str()) &&
          mkdir(component.c_str(), 0700) != 0) {
        return false;
      }
    }
    if (*p == '\0') return true;
    prefix += *p;
  }
}

void removeTree(const char* path) {
  struct stat info;
  // lstat does not follow a symbolic link, so the link itself is unlinked and the tree it points
  // to stays.
  if (lstat(path, &info) != 0) return;
  if (!S_ISDIR(info.st_mode)) {
    unlink(path);
    return;
  }
  {
    DirectoryHandle directory = openDirectory(path);
    if (!directory) return;
    while (dirent* entry = readdir(directory.get())) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      removeTree((std::string(path) + "/" + entry->d_name).c_str());
    }
  }  // closed before the directory itself goes
  rmdir(path);
}

// stat follows symbolic links, so a link whose target is missing counts as absent.
bool pathExists(const char* path) {
  struct stat info;
  return stat(path, &info) == 0;
}

bool isDirectory(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace emberd
