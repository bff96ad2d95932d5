// A stand-in for the external tools of the fuzz targets that read a tool's output through the
// real process machinery: a shell script in the run's scratch directory that ignores its
// arguments, prints the file the target last answered with and exits with the status given.
#pragma once

#include <sys/stat.h>

#include <string>

#include "FuzzSupport.h"

namespace emberd::fuzz {

class StandInTool {
 public:
  /// The script `name` in the scratch directory.
  explicit StandInTool(const std::string& name)
      : path_(scratchDirectory() + "/" + name),
        output_(path_ + ".out"),
        status_(path_ + ".status") {
    const std::string script = "#!/bin/sh\ncat '" + output_ + "'\nexit $(cat '" + status_ + "')\n";
    writeFile(path_, reinterpret_cast<const uint8_t*>(script.data()), script.size());
    if (chmod(path_.c_str(), 0700) != 0) abort();
  }

  const std::string& path() const { return path_; }

  /// What the next runs print and the status they exit with.
  void answer(const uint8_t* data, size_t size, int status) const {
    writeFile(output_, data, size);
    const std::string text = std::to_string(status) + "\n";
    writeFile(status_, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }

 private:
  std::string path_;
  std::string output_;
  std::string status_;
};

}  // namespace emberd::fuzz
