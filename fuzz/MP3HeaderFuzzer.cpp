// Fuzzes the MP3 header reader on a file whose whole content is the input, as an uploaded or
// exported file may be: it must either read the header or refuse the file with an Exception.

#include "FuzzSupport.h"
#include "writing/MP3Info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emberd;
  const std::string path = fuzz::scratchDirectory() + "/input.mp3";
  fuzz::writeFile(path, data, size);
  fuzz::tolerateRefusal([&] {
    MP3Info info(path.c_str());
    if (info.fileSize < 0) abort();
  });
  return 0;
}
