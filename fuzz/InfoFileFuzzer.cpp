// Fuzzes the reading of a session's info file "Emberd.info": the input is the file's content;
// the counters read from it and the store's size lookup must cope with anything a damaged or
// hand-edited file holds, and never come out negative.

#include "FuzzSupport.h"
#include "store/Session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emberd;
  const std::string& dir = fuzz::scratchDirectory();
  fuzz::writeFile(dir + "/" + Session::kInfoFileName, data, size);
  int files = -1, tracks = -1, sizeInKBytes = -1;
  fuzz::tolerateRefusal([&] {
    Session::readSessionInfo(dir.c_str(), files, tracks, sizeInKBytes);
    if (files < 0 || tracks < 0 || sizeInKBytes < 0) abort();
  });
  fuzz::tolerateRefusal([&] {
    if (Session::readSizeInKBytes(dir.c_str()) < 0) abort();
  });
  return 0;
}
