// Reading the daemon's command line, the actions that need no start (version, usage,
// --check-config), and the usage text.
#include "daemon/DaemonArguments.h"

#include <cstring>

#include "config/Config.h"
#include "daemon/ConfigurationCheck.h"
#include "foundation/BuildConstants.h"
#include "writing/ToolDiscovery.h"

namespace emberd {

// Turns the command line into one action and two flags, then carries out the actions that end
// without a start. Parsing only records what was asked: nothing is printed or checked until
// actWithoutStarting gets the result. With no arguments the action stays run and both flags stay
// false.
DaemonArguments parseDaemonArguments(int argc, char** argv) {
  DaemonArguments arguments;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (strcmp(argument, "--fg") == 0) {
      arguments.foreground = true;
    } else if (strcmp(argument, "--stdout") == 0) {
      arguments.toStdout = true;
    } else if (strcmp(argument, "--check-config") == 0) {
      // Reading goes on after this option, so a later argument can still replace the action:
      // "--check-config --version" ends as version, and "--check-config x" as usageError.
      arguments.action = DaemonArguments::Action::checkConfig;
    } else if (strcmp(argument, "--version") == 0) {
      arguments.action = DaemonArguments::Action::version;
      return arguments;
    } else if (strcmp(argument, "--help") == 0) {
      arguments.action = DaemonArguments::Action::help;
      return arguments;
    } else {
      arguments.action = DaemonArguments::Action::usageError;
      return arguments;
    }
  }
  return arguments;
}

int actWithoutStarting(const DaemonArguments& arguments, const char* program) {
  switch (arguments.action) {
    case DaemonArguments::Action::checkConfig:
      // The same tool checks as the daemon's own reload.
      config.setToolChecks(&toolDiscovery());
      return checkConfiguration(stdout, stderr);
    case DaemonArguments::Action::version: printf("%s %s\n", kProductName, kVersion); return 0;
    case DaemonArguments::Action::help: printUsage(stdout, program); return 0;
    // An action of run is not started here: it shares the path of a usage error, so the usage goes
    // to standard error and the status is 2.
    case DaemonArguments::Action::run:
    case DaemonArguments::Action::usageError: break;
  }
  printUsage(stderr, program);
  return 2;
}

// The caller picks the stream, so that a requested help text can be piped while the text after a
// usage error stays out of standard output.
void printUsage(FILE* stream, const char* program) {
  fprintf(stream, "%s %s\n", kProductName, kVersion);
  fprintf(stream, "%s %s\n", "Copyright (C)", kAuthor);
  fprintf(stream, "Usage: %s [options]\n", program);
  fprintf(stream, "\t--fg\t\tdo not go to the background\n");
  fprintf(stream, "\t--stdout\twrite the log to stdout\n");
  fprintf(stream, "\t--check-config\tcheck the configuration, print every error and end\n");
  fprintf(stream, "\t--version\tprint the version and end\n");
  fprintf(stream, "\t--help\t\tprint this text and end\n");
  fprintf(stream, "\n");
}

}  // namespace emberd
