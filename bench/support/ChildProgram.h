// ChildProgram: an external program a benchmark runs, killed when still running as the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace emberd::bench {

/// An external program run by a benchmark (a baseline tool, nginx, a generator of test data):
/// started with its own arguments, standard input and output optionally redirected to files,
/// waited for or stopped. A program still running when the object goes is killed.
class ChildProgram {
 public:
  /// `arguments[0]` is the program, looked up in PATH.
  explicit ChildProgram(std::vector<std::string> arguments);
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  /// Standard input from this file (default /dev/null).
  void inputFrom(const std::string& path) { inputPath_ = path; }
  /// Standard output to this file, truncated (default /dev/null).
  void outputTo(const std::string& path) { outputPath_ = path; }
  /// Standard error to this file, truncated (default: the benchmark's own standard error).
  void errorTo(const std::string& path) { errorPath_ = path; }
  /// Standard output into `descriptor` (e.g. the writing end of a pipe); the child's copy only.
  void outputToDescriptor(int descriptor) { outputDescriptor_ = descriptor; }
  /// Standard input from `descriptor` (e.g. the reading end of a pipe); the child's copy only.
  void inputFromDescriptor(int descriptor) { inputDescriptor_ = descriptor; }

  /// Starts the program; throws std::runtime_error when it cannot be started.
  void start();
  /// Waits for the end; returns the exit status (128 + signal when killed).
  int wait();
  /// start() and wait(); throws std::runtime_error unless the status is 0.
  void runOrThrow();
  /// Sends `signal` (if still running) and waits.
  int stop(int signal);
  /// The running program's process id (-1 when not running).
  pid_t pid() const { return pid_; }

 private:
  std::vector<std::string> arguments_;
  std::string inputPath_ = "/dev/null";
  std::string outputPath_ = "/dev/null";
  std::string errorPath_;
  int outputDescriptor_ = -1;
  int inputDescriptor_ = -1;
  pid_t pid_ = -1;
};

}  // namespace emberd::bench
