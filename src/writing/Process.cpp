// Child processes of the writing pipeline. Every external tool (image builder, writer, copier,
// DVD tools, audio decoders, verifier, scheduler) runs through a Process. The daemon has many
// threads, so the child side of start() is limited to async-signal-safe system calls on data
// prepared before the fork: no allocation, no logging, no stdio.
#include "writing/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/FilePath.h"
#include "foundation/Log.h"
#include "net/LineReader.h"
#include "writing/ToolFailures.h"
#include "writing/ToolGroupScope.h"
#include "writing/ToolGroupSink.h"

extern char** environ;

namespace emberd {

namespace {

void setNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The program that execve runs: a path with a "/" as it is, a bare name looked up in PATH the
// way execvp does (the first executable candidate), done here because execvp may allocate.
std::string executablePath(const std::string& program) {
  if (program.find('/') != std::string::npos || program.empty()) return program;
  const char* variable = std::getenv("PATH");
  std::string directories = variable ? variable : "/bin:/usr/bin";
  size_t start = 0;
  while (true) {
    size_t end = directories.find(':', start);
    std::string element = directories.substr(start, end == std::string::npos ? end : end - start);
    std::string candidate = (element.empty() ? std::string(".") : element) + "/" + program;
    struct stat info;
    if (access(candidate.c_str(), X_OK) == 0 && stat(candidate.c_str(), &info) == 0 &&
        S_ISREG(info.st_mode)) {
      return candidate;
    }
    if (end == std::string::npos) return program;
    start = end + 1;
  }
}

// Everything the child needs, built before the fork so that the child only makes system calls.
struct ChildPlan {
  std::string program;
  std::vector<char*> argv;
  std::vector<char*> shellArgv;  // for a program without an executable format, as execvp does
  std::vector<std::string> environment;
  std::vector<char*> envp;
  std::string directory;
  bool changeDirectory = false;
  std::string traceDirectory;  // logDir + "/childs/", empty when not tracing
  sigset_t emptyMask;
};

// Async-signal-safe trace of the child's progress into logDir/childs/<pid>.
class ChildTrace {
 public:
  explicit ChildTrace(const std::string& directory) {
    if (directory.empty() || directory.size() > sizeof path_ - 24) return;
    std::memcpy(path_, directory.data(), directory.size());
    char digits[24];
    int count = 0;
    for (long value = getpid(); value > 0 || count == 0; value /= 10) {
      digits[count++] = static_cast<char>('0' + value % 10);
    }
    size_t at = directory.size();
    while (count > 0) path_[at++] = digits[--count];
    path_[at] = '\0';
    fd_.reset(open(path_, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  }
  void step(char digit) {
    if (!fd_) return;
    char text[2] = {digit, '\n'};
    ssize_t ignored = write(fd_.get(), text, 2);
    (void)ignored;
  }
  void closeTrace() { fd_.reset(); }

 private:
  char path_[4096] = {};
  Descriptor fd_;
};

}  // namespace

Process::Process(const char* path) { args_.emplace_back(path ? path : ""); }

Process::~Process() {
  if (running()) {
    kill(pid_, SIGKILL);
    getResult();
  }
  log.debug("Process", "~Process() %s %d result = %d", path(), static_cast<int>(pid_), result_);
  // The descriptors and the output file close with their holders.
  outputFile_.reset();
  inStream_.reset();
}

void Process::addArg(const char* format, ...) {
  if (static_cast<int>(args_.size()) >= kMaxArgs) {
    throw new Exception("Process::addArg: to many args");
  }
  char text[kMaxArgLength + 1];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  args_.emplace_back(text);
}

void Process::addWords(const char* words) {
  if (!words) return;
  std::string text = words;
  size_t start = text.find_first_not_of(" \t");
  while (start != std::string::npos) {
    size_t end = text.find_first_of(" \t", start);
    addArg("%s", text.substr(start, end == std::string::npos ? end : end - start).c_str());
    start = end == std::string::npos ? end : text.find_first_not_of(" \t", end);
  }
}

void Process::setStdin(int fd) { stdinFd_.reset(fd); }

void Process::setStdinFrom(Process& producer) {
  Descriptor& output = producer.inPipe_[0];
  bool separateChannel = output.valid() && producer.messageFd_ != output.get();
  int fd = separateChannel  ? output.release()
           : output.valid() ? fcntl(output.get(), F_DUPFD_CLOEXEC, 0)
                            : -1;
  if (fd < 0) throw new Exception("dup failed");
  setStdin(fd);
}

void Process::setOutputFile(const char* path) {
  outputFile_.reset();
  outputToLog_ = false;
  if (config.logLevel <= 8) {
    outputToLog_ = true;
    return;
  }
  if (!path) return;
  FilePath file(path);
  makeDirectories(file.getParent().cString());
  outputFile_ = openFile(path, "we");
}

void Process::setOutputFile(String* path) {
  setOutputFile(path ? path->cString() : nullptr);
  if (path && path->isTemporary()) String::free(path);
}

void Process::logArgs() const {
  log.printf(4, "Process: <%s>", path());
  for (size_t i = 1; i < args_.size(); ++i) {
    log.printf(4, "%8d: <%s>", static_cast<int>(i), args_[i].c_str());
  }
}

void Process::createPipe(Descriptor (&ends)[2], const char* failure) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw new Exception("%s", failure);
  ends[0].reset(fds[0]);
  ends[1].reset(fds[1]);
}

void Process::start(const char* directory, bool separateErrors) {
  if (!stdinFd_) createPipe(outPipe_, "outPipe failed");
  createPipe(inPipe_, "inPipe failed");
  if (separateErrors) createPipe(errPipe_, "errPipe failed");

  ChildPlan plan;
  plan.program = executablePath(args_[0]);
  for (std::string& arg : args_) plan.argv.push_back(arg.data());
  plan.argv.push_back(nullptr);
  plan.shellArgv = {const_cast<char*>("/bin/sh"), plan.program.data()};
  plan.shellArgv.insert(plan.shellArgv.end(), plan.argv.begin() + 1, plan.argv.end());
  for (char** entry = environ; entry && *entry; ++entry) plan.environment.emplace_back(*entry);
  for (std::string& entry : plan.environment) plan.envp.push_back(entry.data());
  plan.envp.push_back(nullptr);
  plan.changeDirectory = directory != nullptr;
  if (directory) plan.directory = directory;
  if (config.debug && config.debug->indexOf("Process::start") >= 0 && config.logDir) {
    plan.traceDirectory = std::string(config.logDir->cString()) + "/childs";
    makeDirectories(plan.traceDirectory.c_str());
    plan.traceDirectory += "/";
  }
  sigemptyset(&plan.emptyMask);
  int childStdin = stdinFd_ ? stdinFd_.get() : outPipe_[0].get();
  int childStdout = inPipe_[1].get();
  int childStderr = separateErrors ? errPipe_[1].get() : childStdout;
  // The child closes these after its dup2s; it must not touch the holders themselves.
  const int inherited[] = {outPipe_[0].get(), outPipe_[1].get(), inPipe_[0].get(), inPipe_[1].get(),
                           errPipe_[0].get(), errPipe_[1].get(), stdinFd_.get()};

  pid_t child = fork();
  if (child < 0) throw new Exception("fork failed");
  if (child == 0) {
    // The child: system calls only, on the plan made above.
    ChildTrace trace(plan.traceDirectory);
    trace.step('1');
    // A group of its own: a cancelled job stops the tool and its children with one signal.
    setpgid(0, 0);
    // Lift the three sources above 2 first, so that no dup2 overwrites a source that happens
    // to sit on 0, 1 or 2 (a daemon may run with its standard descriptors closed).
    int sources[3] = {fcntl(childStdin, F_DUPFD_CLOEXEC, 3), fcntl(childStdout, F_DUPFD_CLOEXEC, 3),
                      fcntl(childStderr, F_DUPFD_CLOEXEC, 3)};
    for (int target = 0; target < 3; ++target) {
      if (sources[target] < 0 || dup2(sources[target], target) < 0) _exit(kNotExecuted);
    }
    trace.step('2');
    for (int fd : inherited) {
      if (fd > 2) close(fd);
    }
    for (int fd : sources) {
      if (fd > 2) close(fd);
    }
    trace.step('3');
    if (plan.changeDirectory && chdir(plan.directory.c_str()) != 0) _exit(kNoDirectory);
    trace.step('4');
    // The tool starts with default signal handling, whatever the daemon ignores or blocks.
    for (int signal = 1; signal < NSIG; ++signal) {
      struct sigaction action = {};
      action.sa_handler = SIG_DFL;
      sigaction(signal, &action, nullptr);
    }
    sigprocmask(SIG_SETMASK, &plan.emptyMask, nullptr);
    execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
    if (errno == ENOEXEC) execve("/bin/sh", plan.shellArgv.data(), plan.envp.data());
    trace.step('5');
    trace.closeTrace();
    _exit(kNotExecuted);
  }

  pid_ = child;
  log.debug("Process", "start() %s %d", path(), static_cast<int>(pid_));
  // Also here, so that the group exists before the sink may signal it.
  setpgid(pid_, pid_);
  toolSink_ = ToolGroupScope::current();
  if (toolSink_ != nullptr) toolSink_->toolStarted(pid_);
  if (stdinFd_) {
    stdinFd_.reset();
  } else {
    outPipe_[0].reset();
  }
  inPipe_[1].reset();
  errPipe_[1].reset();
  messageFd_ = separateErrors ? errPipe_[0].get() : inPipe_[0].get();
  inStream_ = std::make_unique<LineReader>(messageFd_);
}

const char* Process::nextLine(int timeout) {
  if (!inStream_) return nullptr;
  const char* line = inStream_->readLine(timeout);
  if (line) recordLine(line);
  return line;
}

void Process::recordLine(const char* line) {
  if (outputFile_) {
    std::fputs(line, outputFile_.get());
    std::fputc('\n', outputFile_.get());
    std::fflush(outputFile_.get());
  } else if (outputToLog_ && log.enabled(5)) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "S%05d ", static_cast<int>(pid_));
    log.write(5, emptyString + prefix + line);
  }
}

bool Process::hasLine() { return inStream_ && inStream_->hasLine(); }

int Process::getResult() {
  log.debug("Process", "getResult() %d %d", static_cast<int>(pid_), result_);
  if (pid_ <= 0 || result_ >= 0) return result_;
  inStream_.reset();
  closeStdin();
  waitForChild();
  return result_;
}

void Process::waitForChild() {
  // While the message channel is open, unread output is discarded so that a tool blocked on
  // a full pipe can run to its end; a descendant that keeps the channel open does not stop the
  // wait, which looks at the child itself between reads.
  bool draining = messageFd_ >= 0;
  while (true) {
    siginfo_t info{};
    // WNOWAIT: the ended child stays a zombie, its number taken, until the sink has heard of
    // its end, so that a job's stop signal can never reach a later process with that number.
    const int waited =
        waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (draining ? WNOHANG : 0));
    if (waited == 0 && info.si_pid == pid_) {
      announceEnd();
      reapChild();
      return;
    }
    if (waited < 0) {
      if (errno == EINTR) continue;
      result_ = kWaitFailed;
      announceEnd();
      return;
    }
    if (draining) draining = discardPendingOutput();
  }
}

void Process::reapChild() {
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(pid_, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid_) {
    result_ = kWaitFailed;
  } else if (WIFEXITED(status)) {
    result_ = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result_ = kSignalBase + WTERMSIG(status);
  } else {
    result_ = kStopped;
  }
  if (result_ != 0) ToolFailures::record(args_[0]);
}

void Process::announceEnd() {
  if (toolSink_ != nullptr) toolSink_->toolEnded(pid_);
  toolSink_ = nullptr;
}

bool Process::discardPendingOutput() {
  struct pollfd channel = {messageFd_, POLLIN, 0};
  int ready = poll(&channel, 1, 100);
  if (ready <= 0) return true;
  char scratch[4096];
  ssize_t got = read(messageFd_, scratch, sizeof scratch);
  return got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN));
}

// A tool blocked writing into a full pipe that nobody reads may not react to SIGTERM: the
// daemon's ends of its pipes are closed first (its next write fails), and a tool that still
// has not ended after kTerminateGraceMillis is killed.
void Process::terminate() {
  if (!running()) return;
  inStream_.reset();
  messageFd_ = -1;
  inPipe_[0].reset();
  errPipe_[0].reset();
  closeStdin();
  kill(pid_, SIGTERM);
  for (int waited = 0; !hasEnded() && waited < kTerminateGraceMillis; waited += 10) {
    usleep(10 * 1000);
  }
  if (!hasEnded()) kill(pid_, SIGKILL);
  getResult();
}

bool Process::hasEnded() const {
  siginfo_t info{};
  // WNOWAIT: the child stays to be reaped by getResult, which records its status.
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

int Process::run() {
  start(nullptr, false);
  while (nextLine(0)) {
  }
  return getResult();
}

void Process::startRecorded(String* outputFile) {
  setOutputFile(outputFile);
  logArgs();
  start(nullptr, false);
}

ssize_t Process::readStdout(void* buffer, size_t size) {
  if (!inPipe_[0]) {
    errno = EBADF;
    return -1;
  }
  setNonBlocking(inPipe_[0].get());
  return read(inPipe_[0].get(), buffer, size);
}

ssize_t Process::writeStdin(const void* buffer, size_t size) {
  if (!outPipe_[1]) {
    errno = EBADF;
    return -1;
  }
  setNonBlocking(outPipe_[1].get());
  return write(outPipe_[1].get(), buffer, size);
}

void Process::closeStdin() { outPipe_[1].reset(); }

void Process::waitIO() {
  struct pollfd channels[2];
  int count = 0;
  if (inPipe_[0]) channels[count++] = {inPipe_[0].get(), POLLIN, 0};
  if (outPipe_[1]) channels[count++] = {outPipe_[1].get(), POLLOUT, 0};
  if (count == 0) return;
  while (poll(channels, count, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace emberd
