#include "GrowisofsSim.h"

#include "ToolOutput.h"

namespace emberd {

GrowisofsSim::GrowisofsSim(const SimSet& simSet, std::vector<std::string> arguments) : set(simSet), args(std::move(arguments)) {}

int GrowisofsSim::run() {
    say("not simulated yet");
    return 1;
}

}  // namespace emberd
