// OggToWAV: the decoder and resampler chain of an Ogg Vorbis upload.
#include "writing/OggToWAV.h"

#include "writing/Process.h"

namespace emberd {

// ogg123 keeps the stream's own rate and channels; its WAV output tells sox what they are,
// and sox writes the raw CD samples.
OggToWAV::OggToWAV(const char* ogg123Path, const char* soxPath) {
  auto decoder = std::make_unique<Process>(ogg123Path);
  for (const char* arg : {"-d", "wav", "-f", "-", "-q", "-"}) decoder->addArg("%s", arg);
  auto sox = std::make_unique<Process>(soxPath);
  addSoxToCDArgs(*sox);
  start(std::move(decoder), std::move(sox));
}

}  // namespace emberd
