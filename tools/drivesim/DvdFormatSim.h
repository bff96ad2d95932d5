// The simulated DVD+RW formatting tool (run as "dvd+rw-format-dummy").
#pragma once

#include <string>
#include <vector>

#include "SimSet.h"

namespace emberd {

class DvdFormatSim {
 public:
  DvdFormatSim(const SimSet& set, std::vector<std::string> arguments);
  // Runs the tool; returns the exit status.
  int run();

 private:
  const SimSet& set;
  std::vector<std::string> args;
};

}  // namespace emberd
