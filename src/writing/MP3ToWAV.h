// MP3ToWAV: the converter of MP3 uploads, through mpg123.
#pragma once

#include "writing/AudioToWAV.h"

namespace emberd {

/// Decodes an MP3 upload with mpg123, which also resamples to 44100 Hz stereo.
class MP3ToWAV : public AudioToWAV {
 public:
  /// `mpg123Path` is the decoder's command (the configuration's mpg123Path).
  explicit MP3ToWAV(const char* mpg123Path);
};

}  // namespace emberd
