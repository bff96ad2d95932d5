#include "DvdFormatSim.h"

#include "ToolOutput.h"

namespace emberd {

DvdFormatSim::DvdFormatSim(const SimSet& simSet, std::vector<std::string> arguments) : set(simSet), args(std::move(arguments)) {}

int DvdFormatSim::run() {
    say("not simulated yet");
    return 1;
}

}  // namespace emberd
