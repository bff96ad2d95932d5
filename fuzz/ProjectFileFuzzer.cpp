// Fuzzes the project files a client saved and loads again ("saveProject", "loadProject",
// "listProjects"): the input is a project file of the account "anna", as a damaged disk or a
// hand edit may leave it, and a client logs in, lists its projects and loads this one, whose
// lines come back as HINT lines: nothing in the file may break the framing of the replies.

#include <cstdlib>
#include <string>

#include "ServedConnection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emberd;
  fuzz::setUpDaemonTree();
  const std::string projects = fuzz::scratchDirectory() + "/home/anna";
  makeDirectories(projects.c_str());
  fuzz::writeFile(projects + "/fuzzed", data, size);
  const std::string received = fuzz::serveConnection(
      "setProtocol 5\nlogin anna secret\nlistProjects\nloadProject fuzzed\nquit\n");
  if (!fuzz::repliesAreFramed(received)) abort();
  if (received.find("OK LOGIN completed\n") == std::string::npos) abort();
  return 0;
}
