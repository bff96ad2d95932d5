// Fuzzes the WAV header reader on a file whose whole content is the input, as an uploaded or
// exported file may be: it must either read the header or refuse the file with an Exception.

#include "FuzzSupport.h"
#include "writing/WAVInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emberd;
  const std::string path = fuzz::scratchDirectory() + "/input.wav";
  fuzz::writeFile(path, data, size);
  fuzz::tolerateRefusal([&] {
    WAVInfo info(path.c_str());
    info.isCDFormat();
  });
  return 0;
}
