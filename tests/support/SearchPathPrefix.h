// Puts a directory first on PATH while the object lives, so that programs started meanwhile
// (the daemon, or the code under test) find the stand-ins in it before the real programs.
#pragma once

#include <filesystem>
#include <string>

namespace emberd::test_support {

class SearchPathPrefix {
 public:
  explicit SearchPathPrefix(const std::filesystem::path& directory);
  /// Sets PATH back to what it was ("/usr/bin:/bin" when it was not set).
  ~SearchPathPrefix();
  SearchPathPrefix(const SearchPathPrefix&) = delete;
  SearchPathPrefix& operator=(const SearchPathPrefix&) = delete;

 private:
  std::string previous_;
};

}  // namespace emberd::test_support
