// OggInfo: the sample rate and length of an Ogg Vorbis file, which give its play time.
#pragma once

#include <cstdint>

namespace emberd {

/// The sample rate and the last granule position of an Ogg Vorbis file, which together give
/// its play time. Reads the identification header and the last 16 KB of the file. Throws
/// "Cannot open <path>", "no Vorbis identification header", "unknown vorbis_version <n>" or
/// "Unexpected end of input stream".
class OggInfo {
 public:
  explicit OggInfo(const char* path);

  /// granule / sampleRate in whole seconds; 0 when the sample rate is not above 0.
  std::int64_t playSeconds() const;

  std::uint32_t vorbisVersion = 0;
  int channels = 0;
  int sampleRate = 0;
  std::int64_t granule = 0;  // of the last first-page or last-page header found
};

}  // namespace emberd
