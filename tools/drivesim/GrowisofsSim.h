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
    // Runs the tool; returns the exit status.
    int run();

private:
    const SimSet& set;
    std::vector<std::string> args;
};

}  // namespace emberd
