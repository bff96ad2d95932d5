// A private directory below /tmp for one test (or one suite), removed with everything in it
// when the object goes.
#pragma once

#include <string>

namespace emberd::test_support {

class TemporaryDirectory {
 public:
  /// Makes /tmp/emberd-<purpose>-XXXXXX; throws std::runtime_error when it cannot.
  explicit TemporaryDirectory(const std::string& purpose = "test");
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::string& path() const { return path_; }
  /// The path of `name` inside the directory.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace emberd::test_support
