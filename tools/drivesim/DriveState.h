// The changing state of one simulated drive: its tray and the medium in it. Stored as a small
// text file of key=value lines in the simulation directory.
#pragma once

#include <string>

#include "Medium.h"

namespace emberd {

struct DriveState {
  bool trayOpen = false;
  Medium medium;

  // Reads the file; a missing file is an empty drive with a closed tray.
  static DriveState read(const std::string& path);
  // Writes the file atomically (a temporary file renamed over the old one).
  void write(const std::string& path) const;
};

}  // namespace emberd
