// Runs a program (no shell) as a child of the test and collects what it writes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace emberd::test_support {

struct ProgramRun {
  int status = -1;     // the exit status; -1 when it could not run or was killed
  std::string output;  // standard output and standard error together
};

/// A variable of the child's environment: set to `value`, or removed when there is none.
struct EnvironmentChange {
  std::string name;
  std::optional<std::string> value;
};

/// Runs `argv` (argv[0] looked up on PATH) with our environment changed by `changes` and
/// standard input from /dev/null, and waits for it to end.
ProgramRun runProgram(const std::vector<std::string>& argv,
                      const std::vector<EnvironmentChange>& changes = {});

}  // namespace emberd::test_support
