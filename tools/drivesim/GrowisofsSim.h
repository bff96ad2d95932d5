// The simulated DVD writing tool (run as "growisofs-dummy"): writes a session or an image onto
// the DVD+RW or DVD+R in a simulated writer, building file systems with the real image builder.
#pragma once

#include <string>
#include <vector>

#include "SimSet.h"

namespace emberd {

class GrowisofsSim {
 public:
  GrowisofsSim(const SimSet& set, std::vector<std::string> arguments);
  // Runs the tool; returns the exit status (1 on failure, as the real tool).
  int run();

 private:
  bool parseArguments();
  bool checkMedium(const DriveConfig& drive, DriveState& state) const;
  int writeImage(const DriveConfig& drive, DriveState& state);
  int writeFileSystem(const DriveConfig& drive, DriveState& state);
  int runImageBuilder(const std::vector<std::string>& builderArgs, const std::string& output,
                      long start, long long& bytes) const;
  void finish(const DriveConfig& drive, DriveState& state, long start, long blocks) const;

  const SimSet& set;
  std::vector<std::string> args;
  bool merge = false;       // -M: add a session; -Z: start a new file system
  std::string target;       // the device
  std::string imageSource;  // "-Z device=image": the image (or /dev/zero)
  bool dryRun = false;
  bool dvdCompat = false;
  std::vector<std::string> builderOptions;
};

}  // namespace emberd
