#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/AdaptiveMutex.h"
#include "foundation/String.h"

namespace emberd {

/// The one log of the process, shared by all threads. A line of level L is written when L is
/// at most the log's level; identical consecutive lines are counted ("repeated N times")
/// instead of repeated. Debug lines are written for the topics the log was given. Before
/// open() nothing is written. The mutex is the innermost lock of the program: nothing that
/// takes another lock is called while it is held.
///
/// The settings (level, debug topics, directory) come from whoever reads the configuration,
/// which hands them over each time it changes them; until then the level is 1, there are no
/// topics and the directory is empty.
class Log {
 public:
  static constexpr int kMaxFormatted = 1023;

  Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // --- Settings (any thread; they take effect with the next line) ----------------------------

  void setLevel(int level) { level_ = level; }
  int level() const { return level_; }
  /// The text that debug topics are looked up in (as substrings); null means none.
  void setDebugTopics(const char* topics);
  /// The directory of the log file "log"; open() and reopen() use the one set last.
  void setDirectory(const char* directory);

  // --- Output ---------------------------------------------------------------------------------

  /// Opens standard output, or directory + "/log" for appending. Failure means no log.
  void open(bool toStdout);
  /// Closes and reopens the log file under the current directory; nothing for standard output.
  void reopen();
  /// Asks for a reopen before the next line is written, announced by `announcement` (a
  /// string literal) as a level-1 line in the old file. Safe in a signal handler: it only
  /// stores, so a signal that arrives while a thread holds the log's mutex cannot deadlock.
  void requestReopen(const char* announcement) {
    reopenAnnouncement_ = announcement;
    reopenRequested_ = true;
  }
  /// Acts on a pending reopen request now (the daemon's idle loops call it).
  void reopenIfRequested();

  /// Writes one normal line from a signal handler: only if the mutex is free at once (the
  /// interrupted thread may hold it), and nothing allocated. A pending repeat count is written
  /// first, and the line is not counted: the next normal line is written whatever it is.
  void printFromSignal(int level, const char* text);

  /// Whether a line of this level would be written.
  bool enabled(int level) const;

  /// Writes one normal line; takes ownership of the heap String and deletes it.
  void write(int level, String* text);
  /// Writes one normal line; a temporary (the result of a `+` chain) is released, any other
  /// String is left to its owner.
  void write(int level, String& text);
  void print(int level, const char* text);
  void printf(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void printf3(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void printf4(const char* format, ...) __attribute__((format(printf, 2, 3)));

  /// Debug line for `topic` when the level is above 8 or the debug topics mention the topic.
  void debug(const char* topic, const char* format, ...) __attribute__((format(printf, 3, 4)));
  /// Level-9 normal line "topic text" under the same condition; the String is deleted always.
  void debug(const char* topic, String* text);
  /// As above; only a temporary is released.
  void debug(const char* topic, String& text);
  bool debugEnabled(const char* topic) const;

 private:
  void vprint(int level, const char* format, va_list arguments);
  static constexpr int kClockLength = 6;  // "HHMMSS"

  void writeLine(int level, const char* text, int length);
  /// The whole entry of a normal line, with zeros where its clock time goes; `bodyAt` is
  /// where the text starts in it.
  static std::string formatEntry(int level, const char* text, int length, size_t& bodyAt);
  /// The text of the last normal line written (empty when forgotten); mutex held.
  std::string_view lastBody() const;
  void forgetLastLine();
  /// The local time of day as "HHMMSS", formatted again only when the second changed; mutex
  /// held.
  const char* clockNow();
  void writeDebugLine(const char* text);
  void writePrefix(FILE* output, const char* levelMark);
  /// Puts `fresh` (null for no log) in place of the output and closes the old log file
  /// (standard output stays open); mutex held.
  void replaceOutput(FILE* fresh);
  /// Writes and clears a pending repeat count; mutex held.
  void flushRepeatCount(FILE* output);
  std::string logFilePath() const;

  AdaptiveMutex mutex_;  // held for one write, by every thread that logs
  int repeatCount_ = 0;
  // The whole last entry and where its text lies in it. A plain string: nothing under the
  // mutex may build a StringBuffer, whose construction counter can itself write a log line.
  std::string lastLine_;
  size_t lastBodyAt_ = 0;
  size_t lastBodyLength_ = 0;
  time_t clockSecond_ = -1;
  char clockText_[kClockLength + 8] = {};
  // Atomic: writers test it before they take the mutex, to skip formatting when there is no
  // log; it changes only under the mutex.
  std::atomic<FILE*> output_{nullptr};
  bool reopenable_ = false;  // a log file was opened, so a reopen may open it again
  std::atomic<bool> reopenRequested_{false};
  std::atomic<const char*> reopenAnnouncement_{nullptr};

  // The settings. The level is read for every line, so it is atomic; the texts are guarded by
  // their own mutex (never held together with mutex_), which the common case of no debug
  // topics does not even take.
  std::atomic<int> level_{1};
  std::atomic<bool> hasDebugTopics_{false};
  mutable std::mutex settingsMutex_;
  std::string debugTopics_;
  std::string directory_;
};

/// The process-wide log.
extern Log& log;

}  // namespace emberd
