#include "CdrdaoSim.h"

#include "ToolOutput.h"

namespace emberd {

CdrdaoSim::CdrdaoSim(const SimSet& simSet, std::vector<std::string> arguments) : set(simSet), args(std::move(arguments)) {}

int CdrdaoSim::run() {
    say("not simulated yet");
    return 1;
}

}  // namespace emberd
