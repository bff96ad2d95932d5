// FileHandle: the one owner of an open C stream.
#pragma once

#include <cstdio>
#include <memory>

namespace emberd {

/// Closes a C stream when its owner goes; the deleter of FileHandle.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

/// The one owner of an open C stream (fopen, fdopen, popen is not meant): closed with fclose
/// when the handle goes or is reset. Empty when the open failed.
using FileHandle = std::unique_ptr<FILE, FileCloser>;

/// fopen into a handle; empty (errno set) when the file cannot be opened.
inline FileHandle openFile(const char* path, const char* mode) {
  return FileHandle(std::fopen(path, mode));
}

}  // namespace emberd
