// Parses ember's command line (subcommand, GNU-style long options, a few short ones) and the
// environment defaults EMBER_HOST, EMBER_PORT, EMBER_USER and EMBER_PASSWORD into an
// Invocation, and holds the --help texts.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Invocation.h"

namespace emberd::ember {

class CommandLine {
 public:
  /// Looks an environment variable up; returns null when it is not set.
  using Environment = std::function<const char*(const char*)>;

  /// Throws ClientError with ExitStatus::usage for a wrong command line.
  static Invocation parse(const std::vector<std::string>& arguments,
                          const Environment& environment);

  /// The help text of a subcommand, or the overview for an empty or unknown name.
  static std::string helpText(const std::string& subcommand);

  static const std::vector<std::string>& subcommands();
};

}  // namespace emberd::ember
