// The drive simulator's control program (build/bin/drivesim), run on a simulator directory:
// setting up drives and putting discs into them before or during a test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/RunProgram.h"

namespace emberd::test_support {

/// The path of the drive simulator's control program.
std::string driveSimulatorProgram();

/// Runs "drivesim `arguments`" with EMBERD_SIM_DIR set to `simDir`.
ProgramRun driveSimulator(const std::filesystem::path& simDir,
                          const std::vector<std::string>& arguments);

/// Puts a disc of `kind` ("cd-r", "dvd+rw"...; with `image` the disc holding that image) into
/// `drive` ("drive1", "/dev/scd0", "1,0,0"...). Fails with the simulator's output.
::testing::AssertionResult insertDisc(const std::filesystem::path& simDir, const std::string& drive,
                                      const std::string& kind, const std::string& image = "");

/// Sets the megabytes a second at which the simulated drives write (0: at once). The writers
/// read it again for every megabyte, so a write under way slows down or speeds up at once.
void setSimulatorRate(const std::filesystem::path& simDir, double megabytesPerSecond);

}  // namespace emberd::test_support
