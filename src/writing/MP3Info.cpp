// MP3Info: the search for the first frame header and the bit rate tables of MPEG-1 and MPEG-2.
#include "writing/MP3Info.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "foundation/Exception.h"
#include "foundation/FileHandle.h"

namespace emberd {

namespace {

// kbit/s by bit rate index; index 0 (free format) counts as 1 kbit/s.
constexpr int kBitrates[5][15] = {
    {1, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
    {1, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
    {1, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
    {1, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 layer I
    {1, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 layer II/III
};

// The bit rate of a frame header whose second byte is `versionLayer` and third `rateByte`.
int bitrateOf(int versionLayer, int rateByte) {
  const bool mpeg1 = versionLayer & 0x08;
  const int layerBits = (versionLayer >> 1) & 0x03;  // 3: layer I, 2: layer II, 1: layer III
  if (layerBits == 0) return 0;                      // reserved layer
  const int layer = 4 - layerBits;
  const int table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
  return kBitrates[table][rateByte >> 4];
}

}  // namespace

MP3Info::MP3Info(const char* path) {
  FileHandle file = openFile(path, "rbe");
  if (!file) throw new Exception("Cannot open %s", path);
  struct stat status;
  if (fstat(fileno(file.get()), &status) == 0) fileSize = static_cast<int>(status.st_size);

  int byte = std::getc(file.get());
  while (byte != EOF) {
    if (byte != 0xFF) {
      byte = std::getc(file.get());
      continue;
    }
    const int versionLayer = std::getc(file.get());
    if (versionLayer == EOF) break;
    if (versionLayer < 0xF0) {
      byte = versionLayer;  // may itself begin a header
      continue;
    }
    const int rateByte = std::getc(file.get());
    if (rateByte == EOF) break;
    if (rateByte < 0xF0) {
      bytesPerSecond = bitrateOf(versionLayer, rateByte) * 125;
      return;
    }
    byte = std::getc(file.get());
  }
  throw new Exception("is not a MP3");
}

}  // namespace emberd
