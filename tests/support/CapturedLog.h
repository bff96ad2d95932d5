// The process log redirected into a private file for one test, to check the lines it writes.
#pragma once

#include <optional>
#include <string>

#include "support/TemporaryDirectory.h"

namespace emberd::test_support {

/// While it lives, the process log writes to a private file at `level` with the debug
/// `topics`; afterwards there is no log again and the configuration is as before.
class CapturedLog {
 public:
  explicit CapturedLog(int level = 1, const char* topics = "");
  ~CapturedLog();
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  /// Everything written to the log so far, with the time and thread prefixes.
  std::string text() const;

 private:
  std::optional<TemporaryDirectory> dir_;
  std::string savedDir_;
  std::string savedDebug_;
  int savedLevel_;
};

}  // namespace emberd::test_support
