// "Assayer-dummy": the verifier run against simulated drives. It replaces a SOURCE or DEVICE
// that names a simulated drive (raw device "/dev/scdN" or bus text) with that drive's image
// file and runs the real verifier "Assayer" found next to this program. A drive named as the
// SOURCE (the master CD of a copy) is handed over as much of its image as a reader delivers; a
// drive with the misread fault hands over its disc as it reads back wrongly. At a rate above
// 0 the verifier's progress lines come at the drives' pace, one megabyte at a time.
#pragma once

#include <string>
#include <vector>

namespace emberd {

class SimSet;

class AssayerDummy {
 public:
  explicit AssayerDummy(std::vector<std::string> arguments);
  // Replaces the process with the verifier (at the rate 0) or runs it at the drives' pace;
  // returns the verifier's exit status, or an error's.
  int run();

 private:
  // Runs the verifier `program` with `argv`, passing its lines on; each progress line waits
  // until its megabyte took its time at the rate (asked again for each).
  int runPaced(const SimSet& set, const std::string& program, std::vector<char*>& argv) const;

  std::vector<std::string> args;
};

}  // namespace emberd
