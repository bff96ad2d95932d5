// MP3Info: the size and bit rate of an MP3 file, from its first frame header.
#pragma once

namespace emberd {

/// The size and the bit rate of an MP3 file, read from its first frame header; used to tell
/// a track's play time. Throws "Cannot open <path>" or "is not a MP3".
class MP3Info {
 public:
  explicit MP3Info(const char* path);

  int fileSize = 0;        // bytes; 0 when the size cannot be read
  int bytesPerSecond = 0;  // from the bit rate of the first frame
};

}  // namespace emberd
