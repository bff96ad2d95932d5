// ChildProgram: starting the program with its redirections, waiting for it and stopping it.
#include "support/ChildProgram.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace emberd::bench {

// Runs an external program through fork and execvp, with pid_ as the record of an outstanding
// child: start() sets it, wait() reaps the child and resets it, and stop() signals before waiting.
ChildProgram::ChildProgram(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

ChildProgram::~ChildProgram() {
  if (pid_ > 0) stop(SIGKILL);
}

void ChildProgram::start() {
  std::vector<char*> argv;
  // These pointers lead into arguments_ itself, which therefore has to stay unchanged until the
  // exec.
  for (std::string& argument : arguments_) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int input = inputDescriptor_ >= 0 ? inputDescriptor_ : open(inputPath_.c_str(), O_RDONLY);
    int output = outputDescriptor_ >= 0
                     ? outputDescriptor_
                     : open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int error =
        errorPath_.empty() ? 2 : open(errorPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The parent sees a failed redirection only as status 126 from wait(), and a failed exec as
    // 127; start() has returned normally by then.
    if (input < 0 || output < 0 || error < 0) _exit(126);
    // The duplicates lose close-on-exec, so a pipe end opened with O_CLOEXEC still reaches the
    // program.
    dup2(input, 0);
    dup2(output, 1);
    dup2(error, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
}

int ChildProgram::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
  }
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // SIGKILL (9), for example, gives 137.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

void ChildProgram::runOrThrow() {
  start();
  int status = wait();
  if (status != 0) {
    throw std::runtime_error(arguments_[0] + " ended with status " + std::to_string(status));
  }
}

int ChildProgram::stop(int signal) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  return wait();
}

}  // namespace emberd::bench
