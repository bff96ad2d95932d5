// StatisticsFile: one append-only statistics file of the log directory, and the words and times its
// lines are written with.
#pragma once

#include <ctime>
#include <mutex>
#include <string>

#include "foundation/String.h"

namespace emberd {

/// One append-only statistics file of the log directory ("connects", "sessions", "CDinfos").
/// Each line is appended under the file's own lock by opening the file, writing and closing
/// it again, so that a rotated or removed file is simply started anew; when the file cannot
/// be opened (no log directory) the line is dropped without an error.
class StatisticsFile {
 public:
  /// `name` is the file's name inside logDir, looked up at every append.
  explicit StatisticsFile(const char* name);
  StatisticsFile(const StatisticsFile&) = delete;
  StatisticsFile& operator=(const StatisticsFile&) = delete;

  /// Appends `line` (which carries its own line feed) under the file's lock.
  void append(const char* line);
  /// For a caller that must hold the lock across several steps (the job statistics).
  std::mutex& mutex() { return mutex_; }
  /// Appends while the caller holds mutex().
  void appendLocked(const char* line);

 private:
  const char* name_;
  std::mutex mutex_;
};

/// The three statistics files.
extern StatisticsFile connectsStatistics;
extern StatisticsFile sessionsStatistics;
extern StatisticsFile discInfoStatistics;

/// A word from a client (the user ID, built from its user and system words) as it stands in
/// a statistics line: every blank and control character becomes "_", so that the word is one
/// column of the line, whatever the client sent. A clean word stays as it is.
std::string statisticsWord(const char* text);

/// A duration as "%02d:%02d:%02d", hours taken modulo one day (25 hours read 01:00:00).
String durationText(time_t seconds);

}  // namespace emberd
