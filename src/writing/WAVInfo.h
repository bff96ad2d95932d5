// WAVInfo: the format fields of a WAV file's header.
#pragma once

#include <cstdint>

namespace emberd {

/// The format fields of a WAV file's canonical 44-byte header. Throws "Cannot open <path>",
/// "is not a WAV" or "has an invalid format" (anything but PCM).
class WAVInfo {
 public:
  explicit WAVInfo(const char* path);

  /// 16-bit stereo at 44100 Hz: can go on an audio CD without conversion.
  bool isCDFormat() const;

  std::uint16_t format = 0;
  std::uint16_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint32_t bytesPerSecond = 0;
  std::uint16_t blockAlign = 0;
  std::uint32_t dataSize = 0;
};

}  // namespace emberd
