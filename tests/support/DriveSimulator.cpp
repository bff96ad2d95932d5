// Running the drive simulator's control program and changing its set's pace.
#include "support/DriveSimulator.h"

#include <regex>

#include "support/TestFiles.h"

namespace emberd::test_support {

// Starts the simulator's control program as a child process and edits the file that sets its pace.
// insertDisc builds an argument list for driveSimulator, which passes it to runProgram with
// EMBERD_SIM_DIR set for the child alone. setSimulatorRate starts no program and rewrites
// drives.conf in the same directory.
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
  // An empty image adds no argument at all, so the program never sees an empty word.
  if (!image.empty()) arguments.push_back(image);
  ProgramRun run = driveSimulator(simDir, arguments);
  if (run.status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "drivesim insert " << drive << " " << kind
                                       << " ended with " << run.status << ": " << run.output;
}

// The line break captured before rate= is put back with it. A rate of 2.5 is written as
// rate=2.500000, which the pattern matches again on the next call; a file without a rate= line
// keeps its content.
void setSimulatorRate(const std::filesystem::path& simDir, double megabytesPerSecond) {
  const std::filesystem::path conf = simDir / "drives.conf";
  // Replaced in one step: the tools of a running daemon read the file at any time.
  replaceFile(conf, std::regex_replace(readFile(conf), std::regex("(^|\n)rate=[0-9.]+"),
                                       "$1rate=" + std::to_string(megabytesPerSecond)));
}

}  // namespace emberd::test_support
