// WAVInfo: reading and checking the canonical 44-byte header.
#include "writing/WAVInfo.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/Exception.h"
#include "foundation/FileHandle.h"

namespace emberd {

namespace {

// Builds the value from the highest address down, so the result does not depend on the host's byte
// order: 44 AC 00 00 becomes 0x0000AC44, which is 44100. `bytes` may be at most 4, the width of
// the result.
std::uint32_t littleEndian(const unsigned char* at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

}  // namespace

WAVInfo::WAVInfo(const char* path) {
  unsigned char header[44];
  size_t got = 0;
  {
    FileHandle file = openFile(path, "rbe");
    if (!file) throw new Exception("Cannot open %s", path);
    got = std::fread(header, 1, sizeof header, file.get());
  }
  // The length test must come first: after a short read the rest of `header` is uninitialised, and
  // the comparisons would read it.
  if (got < sizeof header || std::memcmp(header, "RIFF", 4) != 0 ||
      std::memcmp(header + 8, "WAVE", 4) != 0) {
    throw new Exception("is not a WAV");
  }
  format = static_cast<std::uint16_t>(littleEndian(header + 20, 2));
  if (format != 1) throw new Exception("has an invalid format");
  channels = static_cast<std::uint16_t>(littleEndian(header + 22, 2));
  sampleRate = littleEndian(header + 24, 4);
  bytesPerSecond = littleEndian(header + 28, 4);
  blockAlign = static_cast<std::uint16_t>(littleEndian(header + 32, 2));
  dataSize = littleEndian(header + 40, 4);
}

bool WAVInfo::isCDFormat() const {
  // Testing for two channels first also keeps a header with 0 channels from dividing by zero. A
  // blockAlign of 4 gives 4 * 8 / 2 = 16 bits.
  return channels == 2 && blockAlign * 8 / channels == 16 && sampleRate == 44100;
}

}  // namespace emberd
