// NumberSequence: numbers each higher than every one handed out before, in this process and,
// through a small file, in every earlier run that used the same file (session and job ids).
#pragma once

#include <mutex>

namespace emberd {

/// Hands out numbers that never come again, also across restarts.
class NumberSequence {
 public:
  /// The next number; `file` holds the last one handed out and is replaced before the number
  /// is returned. A file that cannot be read or written, or none (null), leaves the count to
  /// this process.
  long long next(const char* file);

 private:
  std::mutex mutex_;
  long long last_ = 0;
};

}  // namespace emberd
