// A Config of its own for each test, reading its file from a private temporary directory
// (through the environment variable EmberdConfig, which then names the program's private
// configuration again), so that no test touches /etc/Emberd.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "config/Config.h"
#include "foundation/FilePath.h"
#include "support/PrivateConfigDirectory.h"
#include "support/TemporaryDirectory.h"
#include "support/TestFiles.h"

namespace emberd {

using test_support::TemporaryDirectory;

inline void writeText(const std::string& path, const std::string& text) {
  test_support::writeFile(path, text);
}

inline std::string readText(const std::string& path) { return test_support::readFile(path); }

class ConfigFixture : public ::testing::Test {
 protected:
  /// A new Config reading `configText` (none: the file is missing and gets generated).
  std::unique_ptr<Config> makeConfig(const char* configText = nullptr) {
    if (configText) writeText(configPath(), configText);
    setenv("EmberdConfig", configPath().c_str(), 1);
    auto made = std::make_unique<Config>();
    test_support::PrivateConfigDirectory::instance().pointEnvironmentHere();
    return made;
  }

  std::string configPath() const { return dir.file("config"); }

  static std::string messageOf(const Exception* error) {
    return error ? error->message.cString() : "(no error)";
  }

  TemporaryDirectory dir{"config"};
};

}  // namespace emberd
