// One simulated drive as the set's configuration file describes it.
#pragma once

#include <optional>
#include <string>

#include "Medium.h"

namespace emberd {

struct DriveConfig {
  int index = 0;           // position in the configuration file, also the /dev/scd number
  std::string bus;         // "bus,target,lun" as the scan lists it
  bool writer = false;     // false: a reader
  std::string vendor;      // up to 8 characters
  std::string model;       // up to 16 characters
  std::string revision;    // up to 4 characters
  bool dvdPlusRW = false;  // whether growisofs and dvd+rw-format may use it
  bool bluRay = false;     // whether it also takes BD media (with dvdPlusRW)
  std::optional<MediumKind> autoload;  // the robot's blank medium kind, none: no robot
  int speed = 16;                      // highest write speed
  // A fault for the verifier's tests: a disc in this drive reads back every occurrence of
  // this text with its first byte changed. Empty: the disc reads back what was written.
  std::string misread;

  std::string rawDevice() const { return "/dev/scd" + std::to_string(index); }
  std::string name() const { return "drive" + std::to_string(index); }
};

}  // namespace emberd
