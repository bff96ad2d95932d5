// Entry of the drive simulator: one program that acts as the drive tools the daemon runs with
// simulation on, chosen by the name it was started under (cdrecord-dummy, growisofs-dummy,
// dvd+rw-format-dummy, cdrdao-sim, Assayer-dummy, mkisofs-sim), and as the control command
// "drivesim" under any other name.
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "AssayerDummy.h"
#include "CdrdaoSim.h"
#include "CdrecordSim.h"
#include "ControlTool.h"
#include "DvdFormatSim.h"
#include "GrowisofsSim.h"
#include "MkisofsSim.h"
#include "SimSet.h"
#include "SimText.h"

namespace emberd {
namespace {

int runAs(const std::string& name, std::vector<std::string> args) {
  if (startsWith(name, "mkisofs")) return MkisofsSim(std::move(args)).run();
  if (startsWith(name, "Assayer")) return AssayerDummy(std::move(args)).run();
  if (!startsWith(name, "cdrecord") && !startsWith(name, "growisofs") &&
      !startsWith(name, "dvd+rw-format") && !startsWith(name, "cdrdao"))
    return ControlTool(std::move(args)).run();
  SimSet set = SimSet::open();
  if (startsWith(name, "cdrecord")) return CdrecordSim(set, std::move(args)).run();
  if (startsWith(name, "growisofs")) return GrowisofsSim(set, std::move(args)).run();
  if (startsWith(name, "dvd+rw-format")) return DvdFormatSim(set, std::move(args)).run();
  return CdrdaoSim(set, std::move(args)).run();
}

}  // namespace
}  // namespace emberd

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::string name = emberd::baseName(argc > 0 ? argv[0] : "drivesim");
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return emberd::runAs(name, std::move(args));
  } catch (const std::exception& error) {
    std::printf("%s: %s\n", name.c_str(), error.what());
    std::fflush(stdout);
    return 255;
  }
}
