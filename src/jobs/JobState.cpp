// The names of the job states as documents for programs show them.
#include "jobs/JobState.h"

namespace emberd {

const char* jobStateName(JobState state) {
  switch (state) {
    case JobState::kQueued: return "queued";
    case JobState::kWaitingForMedium: return "waiting_for_medium";
    case JobState::kMakingImage: return "making_image";
    case JobState::kWriting: return "writing";
    case JobState::kFixating: return "fixating";
    case JobState::kVerifying: return "verifying";
    case JobState::kDone: return "done";
    case JobState::kFailed: return "failed";
    case JobState::kCancelled: return "cancelled";
  }
  return "unknown";
}

}  // namespace emberd
