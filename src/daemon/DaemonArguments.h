// DaemonArguments: what the daemon's command line asks for, and the actions that end without
// starting the daemon.
#pragma once

#include <cstdio>

namespace emberd {

/// What the daemon's command line asks for. Arguments compare exactly (case matters).
struct DaemonArguments {
  enum class Action {
    run,          // start the daemon
    checkConfig,  // --check-config: check the configuration and end
    version,      // --version: print the product and version and end
    help,         // --help: print the usage on standard output and end
    usageError,   // anything else: the usage on standard error, exit status 2
  };

  Action action = Action::run;
  bool foreground = false;  // --fg: do not go to the background
  bool toStdout = false;    // --stdout: write the log to standard output
};

/// Reads the arguments after argv[0]. The first argument that is no option stops the reading
/// with Action::usageError; --version and --help act at once, whatever follows.
DaemonArguments parseDaemonArguments(int argc, char** argv);

/// Does what an action other than Action::run asks for and returns the exit status: the
/// configuration check's, 0 for the version and the help, 2 for a usage error.
int actWithoutStarting(const DaemonArguments& arguments, const char* program);

/// The product line, the author line and the options, for `program` (argv[0]).
void printUsage(FILE* stream, const char* program);

}  // namespace emberd
