// SearchPathPrefix: PATH with a directory put first, and restored when the object goes.
#include "support/SearchPathPrefix.h"

#include <stdlib.h>

namespace emberd::test_support {

SearchPathPrefix::SearchPathPrefix(const std::filesystem::path& directory) {
  const char* path = getenv("PATH");
  previous_ = path != nullptr ? path : "/usr/bin:/bin";
  setenv("PATH", (directory.string() + ":" + previous_).c_str(), 1);
}

SearchPathPrefix::~SearchPathPrefix() { setenv("PATH", previous_.c_str(), 1); }

}  // namespace emberd::test_support
