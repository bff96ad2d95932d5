// Fuzzes the Ogg header reader on a file whose whole content is the input, as an uploaded or
// exported file may be: it must either read the header or refuse the file with an Exception.

#include "FuzzSupport.h"
#include "writing/OggInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emberd;
  const std::string path = fuzz::scratchDirectory() + "/input.ogg";
  fuzz::writeFile(path, data, size);
  fuzz::tolerateRefusal([&] {
    OggInfo info(path.c_str());
    info.playSeconds();
  });
  return 0;
}
