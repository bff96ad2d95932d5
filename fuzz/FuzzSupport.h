// Helpers shared by the fuzz targets: the fuzzer's bytes as a descriptor, a file or lines, a
// private scratch directory, and a guard that drops the Exceptions the parsers throw on bad
// input (an Exception is the expected answer to garbage; a crash or a sanitizer report is not).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Exception.h"
#include "foundation/FilePath.h"

namespace emberd::fuzz {

/// The input as a text without NUL bytes (a NUL ends it, as it would end a C string).
inline std::string asText(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  return std::string(bytes, strnlen(bytes, size));
}

/// The input split at line feeds (the line feed dropped), each line cut at `maxLength` bytes.
inline std::vector<std::string> asLines(const uint8_t* data, size_t size, size_t maxLength) {
  std::vector<std::string> lines;
  std::string text = asText(data, size);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, std::min(end - start, maxLength)));
    start = end + 1;
  }
  return lines;
}

/// An anonymous in-memory file holding the input, positioned at its start; reads on it end
/// with end of input after the last byte, exactly like a peer that sent everything and closed.
class InputDescriptor {
 public:
  InputDescriptor(const uint8_t* data, size_t size) {
    fd_ = memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd_ < 0) abort();
    size_t written = 0;
    while (written < size) {
      ssize_t n = write(fd_, data + written, size - written);
      if (n <= 0) abort();
      written += static_cast<size_t>(n);
    }
    lseek(fd_, 0, SEEK_SET);
  }
  ~InputDescriptor() { close(fd_); }
  InputDescriptor(const InputDescriptor&) = delete;
  InputDescriptor& operator=(const InputDescriptor&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

/// A private directory below /tmp for the whole run of a fuzzer, removed at exit.
inline const std::string& scratchDirectory() {
  static const std::string path = [] {
    char pattern[] = "/tmp/emberd-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    std::string made(pattern);
    static std::string forCleanup;
    static pid_t owner;
    forCleanup = made;
    owner = getpid();
    // A child of the fuzzer that a tool's driver ends before it ran its program exits through
    // the fuzzer's handlers: only the fuzzer itself removes the directory.
    atexit([] {
      if (getpid() == owner) removeTree(forCleanup.c_str());
    });
    return made;
  }();
  return path;
}

/// Writes the input to `path` (replacing it).
inline void writeFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, file) != size) abort();
  fclose(file);
}

/// Runs `step`; an Exception it throws is the parser's refusal of bad input and is dropped.
template <class Step>
void tolerateRefusal(Step&& step) {
  try {
    step();
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
  }
}

}  // namespace emberd::fuzz
