// AudioConversion: the sessions' audio conversion with the configured tools, the daemon's
// TrackConversion.
#pragma once

#include "store/TrackConversion.h"

namespace emberd {

/// The sessions' audio conversion with the configured tools: sox for WAV (soxPath), mpg123
/// for MP3 (mpg123Path), ogg123 chained into sox for Ogg Vorbis (ogg123Path, soxPath). The
/// tool paths are read from the configuration whenever a converter starts, so a reload takes
/// effect with the next track.
class AudioConversion : public TrackConversion {
 public:
  std::unique_ptr<TrackConverter> startConverter(Format format) override;
  bool isCDFormatWAV(const char* path) override;
};

}  // namespace emberd
