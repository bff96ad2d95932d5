// Log: the one log of the process, its levels, debug topics and the line queue every thread writes
// through.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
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

  /// Writes one normal line from a signal handler: only what is safe there (no lock, no
  /// allocation, no stream), the entry formatted on the stack and written with one write(2).
  /// A pending repeat count is written first, and the line is not counted: the next normal
  /// line is written whatever it is.
  void printFromSignal(int level, const char* text);

  /// Whether a line of this level would be written.
  bool enabled(int level) const;

  /// Writes one normal line; takes ownership of the heap String and deletes it.
  void write(int level, String* text);
  /// Writes one normal line; a temporary (the result of a `+` chain) is released, any other
  /// String is left to its owner.
  void write(int level, String& text);
  void print(int level, const char* text);
  /// As print, but when another thread is writing the log at this moment the line is left to
  /// it, in its place in the order, and the call returns at once instead of waiting until the
  /// line is in the file: for lines of busy threads that nobody waits to read, such as the
  /// access log's. A signal handler that ends the process waits for such lines first.
  void printUnawaited(int level, const std::string& text);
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

  enum class Commit { kAwaited, kUnawaited };
  void writeLine(int level, const char* text, int length, Commit how = Commit::kAwaited);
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
  /// Queues the clock, thread and level mark that start an entry; mutex held.
  void queuePrefix(const char* levelMark);
  /// Puts `fresh` (null for no log) in place of the output and closes the old log file
  /// (standard output stays open); mutex held.
  void replaceOutput(FILE* fresh);
  /// Queues and clears a pending repeat count; mutex held.
  void queueRepeatCount();
  /// Writes what is queued, or leaves it to the thread writing (see the definition).
  void commit(std::unique_lock<AdaptiveMutex>& guard, Commit how);
  /// Waits until the queue's `entry`-th entry is written; returns with the mutex released.
  void waitUntilWritten(std::unique_lock<AdaptiveMutex>& guard, uint64_t entry);
  static void writeOut(FILE* output, const std::string& batch);
  /// Waits until no thread is writing (and so nothing is queued); mutex held.
  void waitForNoWriter(std::unique_lock<AdaptiveMutex>& guard);
  /// Waits a moment for the thread writing the queue, if any (and not the calling one), to
  /// finish; safe in a signal handler.
  void waitForWriterFromSignal() const;
  /// The local time of day as "HHMMSS" from the clock and the last known offset from UTC;
  /// safe in a signal handler.
  void signalClock(char* text) const;
  std::string logFilePath() const;

  AdaptiveMutex mutex_;                  // held while an entry is queued, by every thread that logs
  std::condition_variable_any written_;  // a batch went out, or the writer finished
  std::string pending_;                  // entries queued for the writer
  int sleepers_ = 0;                     // threads asleep on written_
  // A thread is writing the queue, outside the mutex, and which one; changed under the mutex,
  // atomic for a signal handler's look.
  std::atomic<bool> writing_{false};
  std::atomic<pthread_t> writer_{};
  uint64_t queuedEntries_ = 0;
  std::atomic<uint64_t> writtenEntries_{0};  // read by waiting threads without the mutex
  // Counted under the mutex; a signal handler takes it (exchanging 0) without the mutex.
  std::atomic<int> repeatCount_{0};
  // Set by a signal handler's line: the next normal line must not count as a repeat of the one
  // before it, so it forgets the last line first.
  std::atomic<bool> signalLineWritten_{false};
  // The whole last entry and where its text lies in it. A plain string: nothing under the
  // mutex may build a StringBuffer, whose construction counter can itself write a log line.
  std::string lastLine_;
  size_t lastBodyAt_ = 0;
  size_t lastBodyLength_ = 0;
  time_t clockSecond_ = -1;
  char clockText_[kClockLength + 8] = {};
  // The local time's offset from UTC in seconds, as of the last clock formatted, for signal
  // handlers, which cannot convert a time themselves.
  std::atomic<long> utcOffset_{0};
  // Atomic: writers test it before they take the mutex, to skip formatting when there is no
  // log; it changes only under the mutex.
  std::atomic<FILE*> output_{nullptr};
  // The output's descriptor for signal handlers (-1 for none), and the number of handlers
  // writing to it just now: the descriptor of a replaced output is closed only once none is.
  std::atomic<int> outputFd_{-1};
  std::atomic<int> signalWriters_{0};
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
