// MkisofsOutput: what one message line of the image builder says about the image it builds.
#pragma once

#include <optional>

namespace emberd {

/// What one message line of the image builder says about the image it builds, read the same
/// way whether the builder runs on its own or inside the DVD writing tool. A line that starts
/// (after blanks) with a number followed by a blank reports 2-KB blocks written so far, and
/// with " extents written" also the complete image's size; a number followed by "." is a
/// percentage. A number too large for any image makes the line say nothing.
struct MkisofsOutput {
  std::optional<long> extentsWritten;  // the image is complete and holds this many blocks
  std::optional<long> kbytes;          // image data written so far
  std::optional<double> percent;       // the builder's own progress

  static MkisofsOutput read(const char* line);
};

}  // namespace emberd
