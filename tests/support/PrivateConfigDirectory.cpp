// The private configuration directory every test program points EmberdConfig at before the
// configuration is built.
#include "support/PrivateConfigDirectory.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace emberd::test_support {

namespace {
// Constructed before every object of default priority, the configuration among them: the
// constructors of one priority run in an order C++ leaves open, those of a lower number first.
__attribute__((init_priority(101))) PrivateConfigDirectory programDirectory;
}  // namespace

const PrivateConfigDirectory& PrivateConfigDirectory::instance() { return programDirectory; }

PrivateConfigDirectory::PrivateConfigDirectory() : owner_(getpid()) {
  std::string pattern = "/tmp/emberd-config-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror(("cannot make a configuration directory " + pattern).c_str());
    std::abort();
  }
  path_ = pattern;
  configFile_ = path_ + "/config";
  pointEnvironmentHere();
}

PrivateConfigDirectory::~PrivateConfigDirectory() {
  if (getpid() != owner_) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void PrivateConfigDirectory::pointEnvironmentHere() const {
  setenv("EmberdConfig", configFile_.c_str(), 1);
}

}  // namespace emberd::test_support
