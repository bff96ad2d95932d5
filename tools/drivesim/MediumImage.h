// Reading and writing the image file that holds a simulated disc's data, 2048 bytes a block
// (2352 bytes a sector on an audio disc).
#pragma once

#include <optional>
#include <string>

namespace emberd {

class MediumImage {
 public:
  static constexpr long blockBytes = 2048;
  static constexpr long audioSectorBytes = 2352;

  // Size of the ISO 9660 file system in `path` (its volume space size, in blocks of 2048
  // bytes), read from the volume descriptor at block 16; nothing when there is none.
  static std::optional<long> isoBlocks(const std::string& path);
  // Makes a session written at `sessionStart` the one a reader of the image sees first: copies
  // its volume descriptors to block 16, as a drive shows the last session of a disc.
  static void exposeLastSession(const std::string& path, long sessionStart);
};

}  // namespace emberd
