// ImageBuilderRun: the image builder run as the daemon runs it, for the baselines of the burn
// benchmarks.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/BenchDaemon.h"

namespace emberd::bench {

/// The image builder (mkisofs) run as the daemon runs it, for the baselines of the burn
/// benchmarks: with the daemon's exact arguments, found in the log of a daemon at level 4,
/// with the real-time priority the daemon gives its image builder on the fly and the same
/// 1 MB pipe to a copying process (the daemon's writer), so that neither side profits from
/// them alone. mkisofs writing the file itself is slower: it then does the file system's
/// work between its reads.
class ImageBuilderRun {
 public:
  /// The daemon's image builder arguments (after the program, "." for the session's tree) of
  /// the last image it built on the fly (not of its measuring pass): a daemon with `config`
  /// and logLevel=4 runs `smallJob`, which writes a small session of the benchmark's shape.
  static std::vector<std::string> daemonArguments(
      const std::vector<std::string>& config, const std::function<void(BenchDaemon&)>& smallJob);

  /// The arguments of that kind in a daemon's log: "Process: <.../mkisofs>" and a line
  /// "N: <arg>" per argument. Throws std::runtime_error when there are none.
  static std::vector<std::string> loggedArguments(const std::string& log);

  /// mkisofs with `daemonArguments`, building the image of `tree`.
  ImageBuilderRun(const std::vector<std::string>& daemonArguments,
                  const std::filesystem::path& tree);

  /// The command line, for the benchmark's output.
  std::string shown() const;

  /// Builds the image through the pipe into `target` (the builder's messages beside it, in
  /// "TARGET.messages"); returns the seconds from the builder's start to the file's last
  /// byte. Throws std::runtime_error when mkisofs fails.
  double intoFile(const std::filesystem::path& target) const;

 private:
  std::vector<std::string> arguments_;
};

}  // namespace emberd::bench
