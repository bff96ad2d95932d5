// The simulated DVD+RW formatting tool and its progress lines.
#include "DvdFormatSim.h"

#include <filesystem>

#include "SimText.h"
#include "ToolOutput.h"

namespace emberd {

namespace {
// Checks the arguments, the drive and its medium in turn, and only then waits out the formatting
// and records the result. The drive is locked before its state is loaded and stays locked until
// run() returns, so no other tool that takes the lock can change the state in between. A refusal
// returns 1 before anything is saved, so even the tray closed in memory stays as it was on disk.
constexpr int formatSteps = 10;
}

DvdFormatSim::DvdFormatSim(const SimSet& simSet, std::vector<std::string> arguments)
    : set(simSet), args(std::move(arguments)) {}

int DvdFormatSim::run() {
  say("* BD/DVD+RW format utility, Emberd drive simulator, version 7.1.");
  bool force = false;
  std::string device;
  // Options match by prefix, so "-force=full" counts as "-force". The last word without a dash
  // becomes the device.
  for (const std::string& word : args) {
    if (startsWith(word, "-force") || startsWith(word, "-blank"))
      force = true;
    else if (startsWith(word, "-lead-out") || startsWith(word, "-ssa") ||
             startsWith(word, "-async"))
      continue;
    else if (startsWith(word, "-")) {
      say(":-( unknown option %s", word.c_str());
      return 1;
    } else
      device = word;
  }
  if (device.empty()) {
    say("- usage: dvd+rw-format-dummy [-force[=full]] [-blank] /dev/scdN");
    return 1;
  }
  const DriveConfig* drive = set.find(device);
  if (!drive) {
    say(":-( unable to open(\"%s\"): No such file or directory", device.c_str());
    return 1;
  }
  DriveLock lock = set.lock(*drive);
  DriveState state = set.load(*drive);
  state.trayOpen = false;
  Medium& medium = state.medium;
  if (!medium.present()) {
    say(":-( no media mounted, exiting...");
    return 1;
  }
  if (!drive->dvdPlusRW || !medium.rewritable() || (medium.isBD() && !drive->bluRay)) {
    say(":-( media is not DVD+RW or BD-RE");
    return 1;
  }
  if (medium.isBD())
    say("* %.1fGB BD-RE media detected.", static_cast<double>(medium.capacity) * 2048 / 1e9);
  else
    say("* 4.7GB DVD+RW media detected.");
  // Capacity is in 2048-byte blocks, so doubling it gives KiB: 2295104 blocks print as 4590208.
  if (medium.formatted && !force) {
    say(":-( media is already formatted, lead-out is currently at %ld KiB which is 100.0%% of "
        "total capacity.",
        medium.capacity * 2);
    say("- you have the option to re-run dvd+rw-format-dummy with -force");
    return 1;
  }
  for (int step = 1; step <= formatSteps; ++step) {
    say("* formatting %.1f%%", 100.0 * step / formatSteps);
    pause(static_cast<double>(set.blankSeconds()) / formatSteps);
  }
  medium.formatted = true;
  // Tracks and image go together, because the tracks describe data in that file; removing an
  // absent image is no error.
  medium.tracks.clear();
  std::filesystem::remove(set.imagePath(*drive));
  set.save(*drive, state);
  return 0;
}

}  // namespace emberd
