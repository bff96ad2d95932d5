// Process: one external tool run as a child process, with its pipes, its lines and its decoded exit
// status.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Descriptor.h"
#include "foundation/FileHandle.h"
#include "foundation/String.h"

namespace emberd {

class LineReader;
class ToolGroupSink;

/// One external tool run as a child process: the argument list, the pipes to its standard
/// input, output and (optionally separate) error, its messages handed out one line at a time,
/// an optional copy of every line into a per-run output file or the daemon's log, and the
/// decoded exit status. A Process belongs to the thread that made it and serves one run only.
///
/// The tool is started directly with execve (never through a shell), so one argument is one
/// word whatever it holds. The child does nothing between fork and exec that could wait on a
/// lock held by another thread: the argument vector, the environment and every path are built
/// before the fork. All descriptors are close-on-exec; the tool inherits only 0, 1 and 2.
///
/// Results of getResult(): the exit code 0..255; 128 the program could not be executed; 129
/// the working directory could not be entered; 256 the wait failed; 257 the child stopped;
/// 1000 + signal number for a child ended by a signal (SIGKILL 1009, SIGTERM 1015).
///
/// Calling order: construct, addArg..., optionally setStdin/setStdinFrom, setOutputFile,
/// logArgs, start, nextLine until null, getResult (or terminate), destroy.
class Process {
 public:
  static constexpr int kMaxArgs = 255;        // entries including the program path
  static constexpr int kMaxArgLength = 1023;  // characters of one formatted argument
  static constexpr int kNotExecuted = 128;
  static constexpr int kNoDirectory = 129;
  static constexpr int kWaitFailed = 256;
  static constexpr int kStopped = 257;
  static constexpr int kSignalBase = 1000;

  explicit Process(const char* path);
  explicit Process(const String& path) : Process(path.cString()) {}
  virtual ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  /// Appends exactly one argument, formatted printf-style and cut at kMaxArgLength
  /// characters. Pass outside text through "%s". Throws "Process::addArg: to many args" when
  /// the list already holds kMaxArgs entries.
  void addArg(const char* format, ...) __attribute__((format(printf, 2, 3)));
  /// Appends each blank- or tab-separated word of `words` as one argument (for configured
  /// extra options such as cdrecordArgs). Null or empty text adds nothing.
  void addWords(const char* words);

  /// Makes `fd` the child's standard input instead of a new pipe; the Process owns it and
  /// closes its copy right after the fork.
  void setStdin(int fd);
  /// Chains `producer`'s standard output into this process's standard input (the image
  /// builder feeding the writer, a decoder feeding sox). Call after producer.start() and
  /// before start(). When the producer's messages have their own channel, its standard output
  /// moves over (producer.stdoutFd() is -1 afterwards): the daemon keeps no reading end, so a
  /// producer whose consumer has ended sees a broken pipe instead of blocking for ever.
  /// Otherwise a duplicate is used; throws "dup failed" when none can be made.
  void setStdinFrom(Process& producer);

  /// Where output lines are copied: with logLevel above 8 into the file `path` (parents made,
  /// truncated; not copied when it cannot be opened), else into the log at level 5 with the
  /// prefix "S" + five-digit pid + blank.
  void setOutputFile(const char* path);
  /// The same for a String; a temporary String is released.
  void setOutputFile(String* path);

  /// Logs the command line at level 4.
  void logArgs() const;

  /// Starts the child in `directory` (null: the daemon's working directory). With
  /// `separateErrors` the tool's standard error gets its own pipe and lines are read from it,
  /// leaving standard output free for data; otherwise both share one channel. Throws
  /// "outPipe failed", "inPipe failed", "errPipe failed", "fork failed".
  void start(const char* directory, bool separateErrors);

  /// The next line of the tool's messages without its terminator, valid until the next call;
  /// null when the channel is closed and everything was returned. `timeout` in seconds, 0 or
  /// less waits without limit; throws "timeout" when no data arrives in time.
  virtual const char* nextLine(int timeout);
  /// Whether a complete line is already buffered, so that nextLine will not block.
  bool hasLine();

  /// Collects the child's result once (closing its standard input and discarding unread
  /// messages so that a tool blocked on a full pipe can finish) and returns it thereafter.
  /// -1 when the process was never started.
  int getResult();
  /// Sends SIGTERM to a running, uncollected child and collects it.
  void terminate();
  /// How long terminate() lets a tool end on SIGTERM before it kills it.
  static constexpr int kTerminateGraceMillis = 5000;
  /// start(null, false), read every line, return getResult().
  int run();
  /// The usual start of a connection's tool run: setOutputFile(`outputFile`), logArgs, then
  /// start(null, false).
  void startRecorded(String* outputFile);

  // Raw channel access for tools whose standard output carries data.
  int stdoutFd() const { return inPipe_[0].get(); }
  int errFd() const { return errPipe_[0].get(); }
  int stdinFd() const { return outPipe_[1].get(); }
  pid_t pid() const { return pid_; }
  const char* path() const { return args_[0].c_str(); }
  /// One non-blocking read from the tool's standard output (result as for read).
  ssize_t readStdout(void* buffer, size_t size);
  /// One non-blocking write to the tool's standard input (result as for write).
  ssize_t writeStdin(const void* buffer, size_t size);
  /// Closes the tool's standard input: it sees end of input.
  void closeStdin();
  /// Blocks until standard output is readable or standard input writable (either may be
  /// absent).
  void waitIO();

 private:
  static void createPipe(Descriptor (&ends)[2], const char* failure);
  void recordLine(const char* line);
  void waitForChild();
  /// Collects the ended child and records its result.
  void reapChild();
  /// Tells the thread's tool group sink, if it was told of the start, that the tool ended.
  void announceEnd();
  /// Reads and drops what the message channel holds; false once it has ended.
  bool discardPendingOutput();
  bool running() const { return pid_ > 0 && result_ < 0; }
  /// Whether the started child has ended (it is not reaped).
  bool hasEnded() const;

  std::vector<std::string> args_;
  pid_t pid_ = -1;
  ToolGroupSink* toolSink_ = nullptr;  // told of the start; told of the end once
  int result_ = -1;
  Descriptor outPipe_[2];  // [0] child's standard input, [1] kept by the daemon
  Descriptor inPipe_[2];   // [0] kept by the daemon, [1] child's standard output
  Descriptor errPipe_[2];  // [0] kept by the daemon, [1] child's standard error
  Descriptor stdinFd_;     // descriptor given by setStdin, until the fork
  int messageFd_ = -1;     // the channel the LineReader reads (inPipe or errPipe), not owned
  std::unique_ptr<LineReader> inStream_;
  FileHandle outputFile_;
  bool outputToLog_ = false;
};

}  // namespace emberd
