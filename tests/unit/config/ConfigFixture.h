#pragma once

// A Config of its own for each test, reading its file from a private temporary directory
// (through the environment variable EmberdConfig), so that no test touches /etc/Emberd.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "config/Config.h"
#include "foundation/FilePath.h"

namespace emberd {

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    char pattern[] = "/tmp/emberd-config-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TemporaryDirectory() { removeTree(path_.c_str()); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ConfigFixture : public ::testing::Test {
 protected:
  /// A new Config reading `configText` (none: the file is missing and gets generated).
  std::unique_ptr<Config> makeConfig(const char* configText = nullptr) {
    if (configText) writeText(configPath(), configText);
    setenv("EmberdConfig", configPath().c_str(), 1);
    auto made = std::make_unique<Config>();
    unsetenv("EmberdConfig");
    return made;
  }

  std::string configPath() const { return dir.file("config"); }

  static std::string messageOf(const Exception* error) {
    return error ? error->message.cString() : "(no error)";
  }

  TemporaryDirectory dir;
};

}  // namespace emberd
