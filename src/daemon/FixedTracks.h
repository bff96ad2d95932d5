// FixedTracks: a session's track paths taken once, for the threads of a job that write them at
// the same time.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "writing/TrackSource.h"

namespace emberd {

/// The paths of a session's stored tracks, taken once before a job's copies run on several
/// writers at once: the session walks its directory with a cursor of its own, which one
/// thread at a time may move, and its tracks do not change while the job runs.
class FixedTracks : public TrackSource {
 public:
  explicit FixedTracks(std::vector<std::string> paths) : paths_(std::move(paths)) {}

  std::vector<std::string> storedTrackPaths() override { return paths_; }

 private:
  const std::vector<std::string> paths_;
};

}  // namespace emberd
