// Helpers for the web tests: a private configuration directory that serves as web root, and
// a connected socket pair whose far end plays the browser.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "config/Config.h"
#include "foundation/DirectoryHandle.h"
#include "foundation/FilePath.h"
#include "support/TemporaryDirectory.h"
#include "support/TestFiles.h"

namespace emberd {
namespace test_support {

/// Points config.configDir (and configFile) at a fresh temporary directory while it lives.
class TemporaryConfigDir {
 public:
  TemporaryConfigDir() {
    root = dir_.path();
    savedDir = config.configDir;
    savedFile = config.configFile;
    config.configDir = new String((root + "/").c_str());
    config.configFile = new String((root + "/config").c_str());
  }
  ~TemporaryConfigDir() {
    delete config.configDir;
    delete config.configFile;
    config.configDir = savedDir;
    config.configFile = savedFile;
  }
  void write(const std::string& name, const std::string& content) const {
    std::string path = root + "/" + name;
    std::string::size_type slash = path.rfind('/');
    makeDirectories(path.substr(0, slash).c_str());
    std::ofstream(path, std::ios::binary) << content;
  }
  std::string path(const std::string& name) const { return root + "/" + name; }

  std::string root;

 private:
  test_support::TemporaryDirectory dir_{"web"};
  String* savedDir;
  String* savedFile;
};

inline std::string readAll(int fd) {
  std::string bytes;
  char block[4096];
  ssize_t n;
  while ((n = ::read(fd, block, sizeof block)) > 0) bytes.append(block, static_cast<size_t>(n));
  return bytes;
}

inline void writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

/// The number of descriptors the test process has open (the listing's own not counted).
inline int openDescriptorCount() {
  DirectoryHandle listing = openDirectory("/proc/self/fd");
  if (!listing) return -1;
  int count = 0;
  while (dirent* entry = readdir(listing.get())) {
    if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != dirfd(listing.get())) ++count;
  }
  return count;
}

/// The body of an HTTP response: everything after the first empty line.
inline std::string bodyOf(const std::string& response) {
  std::string::size_type end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

inline std::string statusLineOf(const std::string& response) {
  return response.substr(0, response.find("\r\n"));
}

}  // namespace test_support
}  // namespace emberd
