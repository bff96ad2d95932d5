// LineDumps: the bounded set of dumps of unknown command lines in the log directory.
#pragma once

#include <deque>
#include <mutex>
#include <string>

namespace emberd {

/// The dumps of unknown command lines in the log directory's "lineStr" folder, which every
/// connection adds to: it keeps their number within a limit by removing the oldest first, so
/// that a client sending nothing but unknown lines cannot fill the disk. Dumps left by an
/// earlier run count too; they are found when the first dump of this run is added.
class LineDumps {
 public:
  /// The one instance of the process.
  static LineDumps& instance();

  /// Records the dump just written at `path` and removes the oldest dumps until at most
  /// `limit` remain in `directory`.
  void added(const std::string& directory, const std::string& path, int limit);

 private:
  /// Adds the dumps already in `directory`, oldest first.
  void scan(const std::string& directory);

  std::mutex mutex_;
  std::deque<std::string> files_;  // oldest first
  std::string scanned_;            // the directory scanned, empty before the first dump
};

}  // namespace emberd
