// OggInfo: reading the identification header and the granule position of the last pages.
#include "writing/OggInfo.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/Exception.h"
#include "foundation/FileHandle.h"

namespace emberd {

namespace {

constexpr long kTailBytes = 16384;

// Reads on until just after `pattern` (whose first byte occurs in it only once); false at
// the end of the file.
bool skipPast(FILE* file, const char* pattern, int length) {
  int matched = 0;
  int byte;
  while ((byte = std::getc(file)) != EOF) {
    if (byte == static_cast<unsigned char>(pattern[matched])) {
      if (++matched == length) return true;
    } else {
      // The mismatching byte may itself begin the pattern: in "OOggS" the second O counts as one
      // match.
      matched = byte == static_cast<unsigned char>(pattern[0]) ? 1 : 0;
    }
  }
  return false;
}

// A little-endian number of `bytes` bytes; false when the file ends inside it.
bool readLittleEndian(FILE* file, int bytes, std::uint64_t& value) {
  value = 0;
  for (int i = 0; i < bytes; ++i) {
    int byte = std::getc(file);
    if (byte == EOF) return false;
    value |= static_cast<std::uint64_t>(byte) << (8 * i);
  }
  return true;
}

std::uint64_t readHeaderNumber(FILE* file, int bytes) {
  std::uint64_t value;
  if (!readLittleEndian(file, bytes, value)) throw new Exception("Unexpected end of input stream");
  return value;
}

}  // namespace

OggInfo::OggInfo(const char* path) {
  FileHandle file = openFile(path, "rbe");
  if (!file) throw new Exception("Cannot open %s", path);
  FILE* in = file.get();

  if (!skipPast(in, "\001vorbis", 7)) throw new Exception("no Vorbis identification header");
  vorbisVersion = static_cast<std::uint32_t>(readHeaderNumber(in, 4));
  if (vorbisVersion > 0) throw new Exception("unknown vorbis_version %u", vorbisVersion);
  channels = static_cast<int>(readHeaderNumber(in, 1));
  // A rate with its top bit set turns negative here, and playSeconds then gives 0.
  sampleRate = static_cast<int>(static_cast<std::int32_t>(readHeaderNumber(in, 4)));

  struct stat status;
  // A shorter file is searched from just after the sample rate.
  if (fstat(fileno(in), &status) == 0 && status.st_size >= kTailBytes) {
    std::fseek(in, static_cast<long>(status.st_size - kTailBytes), SEEK_SET);
  }
  static const char kPageStart[] = {'O', 'g', 'g', 'S', '\0'};
  while (skipPast(in, kPageStart, sizeof kPageStart)) {
    int headerType = std::getc(in);
    std::uint64_t position;
    if (headerType == EOF || !readLittleEndian(in, 8, position)) break;
    // Only pages flagged first (0x02) or last (0x04) count, and a later one overwrites an earlier.
    if (headerType & 0x06) granule = static_cast<std::int64_t>(position);
  }
}

// A granule of 450000 at 44100 Hz gives 10, the fraction being dropped.
std::int64_t OggInfo::playSeconds() const { return sampleRate > 0 ? granule / sampleRate : 0; }

}  // namespace emberd
