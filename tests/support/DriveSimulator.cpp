/*
 * Runs the drivesim program as a child process and turns its exit status into a test assertion.
 * insertDisc() builds the arguments, driveSimulator() puts the program's path before them and runs
 * it through runProgram().
 */
#include "support/DriveSimulator.h"

namespace emberd::test_support {

std::string driveSimulatorProgram() { return std::string(EMBERD_BIN_DIR) + "/drivesim"; }

ProgramRun driveSimulator(const std::filesystem::path& simDir,
                          const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {driveSimulatorProgram()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProgram(argv, {{"EMBERD_SIM_DIR", simDir.string()}});
}

::testing::AssertionResult insertDisc(const std::filesystem::path& simDir, const std::string& drive,
                                      const std::string& kind, const std::string& image) {
  std::vector<std::string> arguments = {"insert", drive, kind};
  // An empty image is left out altogether; otherwise drivesim would receive an empty fourth
  // argument.
  if (!image.empty()) arguments.push_back(image);
  ProgramRun run = driveSimulator(simDir, arguments);
  // Only exit status 0 is a success, so a run that could not start fails too.
  if (run.status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "drivesim insert " << drive << " " << kind
                                       << " ended with " << run.status << ": " << run.output;
}

}  // namespace emberd::test_support
