#pragma once

// Helpers for the writing tests: a private temporary directory, small files and executable
// stand-in scripts written into it.

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "foundation/FilePath.h"

namespace emberd {

class ScratchDirectory {
 public:
  ScratchDirectory() {
    char pattern[] = "/tmp/emberd-writing-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~ScratchDirectory() { removeTree(path_.c_str()); }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  /// Writes `text` to the file `name` and returns its path.
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(file(name), std::ios::binary) << text;
    return file(name);
  }
  /// Writes a /bin/sh script and makes it executable; returns its path.
  std::string script(const std::string& name, const std::string& body) const {
    std::string path = write(name, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
  }

 private:
  std::string path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace emberd
