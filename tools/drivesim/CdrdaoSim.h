// The simulated CD copying tool (run as "cdrdao-sim"): copies the disc of a simulated reader onto
// the blank disc of a simulated writer, printing the copying tool's table and progress lines.
#pragma once

#include <string>
#include <vector>

#include "SimSet.h"

namespace emberd {

class CdrdaoSim {
 public:
  CdrdaoSim(const SimSet& set, std::vector<std::string> arguments);
  // Runs the tool; returns the exit status.
  int run();

 private:
  const SimSet& set;
  std::vector<std::string> args;
};

}  // namespace emberd
