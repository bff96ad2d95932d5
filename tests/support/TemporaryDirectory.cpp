// TemporaryDirectory: making the private directory and removing it with everything in it.
#include "support/TemporaryDirectory.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace emberd::test_support {

TemporaryDirectory::TemporaryDirectory(const std::string& purpose) {
  std::string pattern = "/tmp/emberd-" + purpose + "-XXXXXX";
  // mkdtemp replaces the X characters in place, so the string must be writable and afterwards
  // holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary directory " + pattern);
  }
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  // With an error code remove_all reports failures there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace emberd::test_support
