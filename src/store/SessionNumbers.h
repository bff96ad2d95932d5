// The numbers of the sessions whose IDs the server chooses, each higher than every one handed
// out before: in this process, and through a small file in the spool directory, in every
// earlier run on that spool.
#pragma once

#include <mutex>

namespace emberd {

/// Hands out session numbers that never come again, also across restarts.
class SessionNumbers {
 public:
  /// The next number; `file` holds the last one handed out and is replaced before the number
  /// is returned. A file that cannot be read or written leaves the count to this process.
  long long next(const char* file);

 private:
  std::mutex mutex_;
  long long last_ = 0;
};

}  // namespace emberd
