#pragma once

#include <dirent.h>

#include <memory>

namespace emberd {

/// Closes a directory stream when its owner goes; the deleter of DirectoryHandle.
struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};

/// The one owner of an open directory stream: closed with closedir when the handle goes.
/// Empty when the open failed.
using DirectoryHandle = std::unique_ptr<DIR, DirectoryCloser>;

/// opendir into a handle; empty (errno set) when the directory cannot be opened.
inline DirectoryHandle openDirectory(const char* path) { return DirectoryHandle(opendir(path)); }

}  // namespace emberd
