// Running a program as a child of the test, with its environment changed, its output collected and
// its exit status.
#include "support/RunProgram.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

// Runs a child by fork and exec and gathers what it prints. The argument and environment strings,
// and the pointer arrays into them, are built before the fork, so the child only has to rearrange
// its descriptors and execute. The parent then reads the pipe to its end and collects the exit
// status last.
extern char** environ;

namespace emberd::test_support {

namespace {

bool changes(const std::vector<EnvironmentChange>& changes, const std::string& entry) {
  for (const EnvironmentChange& change : changes) {
    // The "=" is compared as well, so a change of PATH does not also catch an entry such as
    // PATH_INFO=x.
    if (entry.compare(0, change.name.size() + 1, change.name + "=") == 0) return true;
  }
  return false;
}

/// Our environment with the variables of `changed` replaced or removed.
std::vector<std::string> childEnvironment(const std::vector<EnvironmentChange>& changed) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!changes(changed, *entry)) environment.emplace_back(*entry);
  }
  for (const EnvironmentChange& change : changed) {
    if (change.value) environment.push_back(change.name + "=" + *change.value);
  }
  return environment;
}

// The pointers lead into `texts`, which must outlive them and stay unchanged; the null at the end
// closes the list, as exec requires.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::string readToEnd(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& argv,
                      const std::vector<EnvironmentChange>& changes) {
  std::vector<std::string> arguments = argv;
  std::vector<std::string> environment = childEnvironment(changes);
  std::vector<char*> argumentPointers = pointersTo(arguments);
  std::vector<char*> environmentPointers = pointersTo(environment);
  int pipeFds[2];
  if (arguments.empty() || pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);  // only its copy on 0 stays
    dup2(nullFd, 0);
    // The copies made by dup2 lack the close-on-exec flag, so the program keeps 1 and 2 while the
    // pipe's original descriptors close at the exec.
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    execvpe(argumentPointers[0], argumentPointers.data(), environmentPointers.data());
    // Reached only when the exec failed, which the caller sees as status 127. _exit leaves the
    // exit handlers and unflushed streams inherited from the test alone.
    _exit(127);
  }
  // Our own write end has to go, or the read below would never come to the end of the pipe.
  close(pipeFds[1]);
  ProgramRun run;
  if (child < 0) {
    close(pipeFds[0]);
    return run;
  }
  // Read before waiting: a child that fills the pipe blocks until someone empties it and would
  // never exit.
  run.output = readToEnd(pipeFds[0]);
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace emberd::test_support
