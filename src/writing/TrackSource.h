// TrackSource: the stored tracks of the session a job writes, as the drivers see them.
#pragma once

#include <string>
#include <vector>

namespace emberd {

/// The stored tracks of the session a job writes. The session lives above the writing layer;
/// the drivers see only the paths of its tracks.
class TrackSource {
 public:
  virtual ~TrackSource() = default;

  /// The full paths of the stored tracks in number order (an audio track still being
  /// converted is completed first); the first is the data directory or image of the disc.
  virtual std::vector<std::string> storedTrackPaths() = 0;
};

}  // namespace emberd
