// MP3ToWAV: the decoder's arguments for a CD-format WAV output.
#include "writing/MP3ToWAV.h"

#include "writing/Process.h"

namespace emberd {

MP3ToWAV::MP3ToWAV(const char* mpg123Path) {
  auto decoder = std::make_unique<Process>(mpg123Path);
  for (const char* arg : {"-q", "-r", "44100", "-s", "--stereo", "-"}) decoder->addArg("%s", arg);
  start(std::move(decoder));
}

}  // namespace emberd
