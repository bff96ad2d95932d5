// ember: the command-line client of the Emberd CD/DVD writing server. Parses the command line,
// runs the subcommand and turns its errors into a message and the documented exit status.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "ClientError.h"
#include "CommandLine.h"
#include "HostChoice.h"
#include "Interrupt.h"
#include "Subcommands.h"
#include "foundation/BuildConstants.h"

namespace emberd::ember {
namespace {

/// A job given several servers goes to the least busy of them; the other subcommands talk to
/// the first.
Invocation withServerChosen(const Invocation& given) {
  const std::string& name = given.subcommand;
  const bool job = name == "burn" || name == "blank" || name == "copy";
  // A list of fewer than two servers leaves nothing to compare, so the settings go back as they
  // came and no server is asked for its load here.
  if (!job || given.server.alternatives.size() < 2) return given;
  Invocation invocation = given;
  // The note about the choice goes to stderr, so stdout keeps just the subcommand's own output.
  invocation.server = HostChoice::choose(given.server, std::cerr);
  return invocation;
}

// The server is settled before the names are compared, so the run functions work with one host and
// port. An unknown name passes withServerChosen unchanged and falls through to the throw at the
// end.
int dispatch(const Invocation& given) {
  const Invocation invocation = withServerChosen(given);
  const std::string& name = invocation.subcommand;
  if (name == "status") return invocation.json ? runStatusJson(invocation) : runStatus(invocation);
  if (name == "watch") return runWatch(invocation);
  if (name == "burn") return runBurn(invocation);
  if (name == "blank") return runBlank(invocation);
  if (name == "copy") return runCopy(invocation);
  if (name == "sessions") return runSessions(invocation);
  if (name == "account") return runAccount(invocation);
  if (name == "passwd") return runPasswd(invocation);
  if (name == "cancel") return runCancel(invocation);
  if (name == "jobs") return runJobs(invocation);
  if (name == "rerun") return runRerun(invocation);
  if (name == "hold") return runHold(invocation);
  if (name == "release") return runRelease(invocation);
  if (name == "report") return runReport(invocation);
  // Thrown, not returned, so that run() prints it and takes the exit status from it as for other
  // ClientErrors.
  throw ClientError(ExitStatus::usage, "unknown subcommand " + name);
}

int run(const std::vector<std::string>& arguments) {
  try {
    const Invocation invocation =
        CommandLine::parse(arguments, [](const char* name) { return std::getenv(name); });
    if (invocation.version) {
      std::cout << "ember " << kVersion << "\n";
      return 0;
    }
    if (invocation.help) {
      std::cout << CommandLine::helpText(invocation.subcommand);
      return 0;
    }
    // Must come before dispatch: runWatch polls Interrupt::fd() and would otherwise have no
    // descriptor for Ctrl-C. Help and version have returned by now.
    Interrupt::install();
    return dispatch(invocation);
  } catch (const ClientError& error) {
    // Output written so far is pushed out first, so it stands before the message when both streams
    // go to one terminal.
    std::cout << std::flush;
    std::cerr << "ember: " << error.what() << "\n";
    return static_cast<int>(error.status());
  } catch (const std::exception& error) {
    std::cout << std::flush;
    std::cerr << "ember: " << error.what() << "\n";
    return static_cast<int>(ExitStatus::failed);
  }
}

}  // namespace
}  // namespace emberd::ember

int main(int argc, char** argv) {
  // The program's own name is dropped: "ember burn x" arrives in run() as {"burn", "x"}.
  return emberd::ember::run(std::vector<std::string>(argv + 1, argv + argc));
}
