// "mkisofs-sim": runs the real image builder with a simulated writer named after "-M" (as the
// daemon names the writer for a further session) replaced by that drive's image file, so that
// multi-session CDs can be built on a machine without drives.
#pragma once

#include <string>
#include <vector>

namespace emberd {

class MkisofsSim {
 public:
  explicit MkisofsSim(std::vector<std::string> arguments);
  // Replaces the process with the real image builder; returns only on failure.
  int run();
  // The real image builder: $MKISOFS, else "genisoimage", else "mkisofs" found in PATH.
  static std::string realProgram();

 private:
  std::vector<std::string> args;
};

}  // namespace emberd
