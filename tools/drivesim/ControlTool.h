// The "drivesim" control command for tests and demonstrations: sets up a simulation directory,
// inserts and removes media, opens and closes trays and shows the state of every drive.
#pragma once

#include <string>
#include <vector>

namespace emberd {

class ControlTool {
 public:
  explicit ControlTool(std::vector<std::string> arguments);
  int run();

 private:
  int usage() const;
  int init();
  int status() const;
  int insert();
  int remove();
  int tray(bool open);

  std::vector<std::string> args;
};

}  // namespace emberd
