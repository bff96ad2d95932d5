// OggToWAV: the converter of Ogg Vorbis uploads, through ogg123 chained into sox.
#pragma once

#include "writing/AudioToWAV.h"

namespace emberd {

/// Decodes an Ogg Vorbis upload. ogg123 writes the stream's own sample rate and channel
/// count, so its WAV output is chained into sox, which turns it into 44100 Hz 16-bit stereo.
class OggToWAV : public AudioToWAV {
 public:
  /// The commands of the decoder and of sox (the configuration's ogg123Path and soxPath).
  OggToWAV(const char* ogg123Path, const char* soxPath);
};

}  // namespace emberd
