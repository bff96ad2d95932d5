// Fuzzes the command protocol as a client speaks it: the input is everything a client sends
// on a connection, command lines of every word (the dictionary holds the words of the
// CommandTable) with the upload data that follows putFile, putFileContinue and putTrack,
// served as a connection thread serves it (fuzz/ServedConnection.h). Whatever the client
// sends, every line it gets back must be a reply line of the protocol.

#include <cstdlib>
#include <string>

#include "ServedConnection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emberd;
  const std::string received =
      fuzz::serveConnection(std::string(reinterpret_cast<const char*>(data), size));
  if (!fuzz::repliesAreFramed(received)) abort();
  return 0;
}
