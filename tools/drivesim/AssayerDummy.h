// "Assayer-dummy": the verifier run against simulated drives. It replaces a SOURCE or DEVICE
// that names a simulated drive (raw device "/dev/scdN" or bus text) with that drive's image
// file and runs the real verifier "Assayer" found next to this program. A drive named as the
// SOURCE (the master CD of a copy) is handed over as much of its image as a reader delivers; a
// drive with the misread fault hands over its disc as it reads back wrongly.
#pragma once

#include <string>
#include <vector>

namespace emberd {

class AssayerDummy {
 public:
  explicit AssayerDummy(std::vector<std::string> arguments);
  // Replaces the process with the verifier; returns only on failure.
  int run();

 private:
  std::vector<std::string> args;
};

}  // namespace emberd
