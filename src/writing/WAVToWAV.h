// WAVToWAV: the converter of WAV uploads of any sample format, through sox.
#pragma once

#include "writing/AudioToWAV.h"

namespace emberd {

/// Converts a WAV upload of any sample format into CD format with sox.
class WAVToWAV : public AudioToWAV {
 public:
  /// `soxPath` is the command of sox (the configuration's soxPath).
  explicit WAVToWAV(const char* soxPath);
};

}  // namespace emberd
