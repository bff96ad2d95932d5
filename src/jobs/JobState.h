// JobState: where a job of the registry stands, and its name in documents for programs.
#pragma once

namespace emberd {

/// Where a job stands, from its submission to its end. The first six are the running states; a
/// job in one of the last three has ended.
enum class JobState {
  kQueued,            // waiting for a writer or a reader
  kWaitingForMedium,  // a writer is reserved and waits for a medium
  kMakingImage,
  kWriting,  // also blanking, copying, formatting
  kFixating,
  kVerifying,
  kDone,
  kFailed,
  kCancelled,
};

/// The state as one lower-case word with underscores ("waiting_for_medium").
const char* jobStateName(JobState state);

/// Whether a job in `state` has ended.
inline bool hasEnded(JobState state) { return state >= JobState::kDone; }

}  // namespace emberd
