// JobSnapshot: a plain copy of one job of the registry and of each of its copies, taken at one
// moment, for the status documents, the pages and the commands that list jobs.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "jobs/JobOwner.h"
#include "jobs/JobState.h"
#include "writing/JobOptions.h"

namespace emberd {

/// One copy (one disc) of a job.
struct CopySnapshot {
  int number = 0;   // 1 for the first copy
  int writer = -1;  // the writer's index; -1 before a writer took the copy
  JobState state = JobState::kQueued;
  std::string result;  // "ok", "failed", "cancelled"; empty while the copy runs
  std::string reason;  // the failure's kind (errorKindName); empty unless it failed
  std::string message;
  std::int64_t bytes = 0;  // written to the medium, as the writer reported
  time_t started = 0;
  time_t ended = 0;
};

/// One job: a burn of a session ("data", "audio", "image", "dvd"), a copy of a CD ("copy") or
/// the blanking of a medium ("blank").
struct JobSnapshot {
  int id = 0;
  std::string kind;
  JobOwner owner;
  time_t submitted = 0;
  time_t ended = 0;  // 0 while the job runs
  JobState state = JobState::kQueued;
  int copiesTotal = 1;
  int copiesDone = 0;  // copies written successfully
  std::vector<CopySnapshot> copies;
  std::string result;       // "ok", "failed", "cancelled"; empty while the job runs
  std::string reason;       // the failure's kind; "cancelled" for a cancelled job
  std::string message;      // the server's text of the end ("cdrecord success", the ERR text)
  std::string explanation;  // the sentence the client is told of a failure; empty otherwise
  std::string cancelledBy;
  std::int64_t bytes = 0;  // written over all copies
  // A burn of a session: the session in the spool (its store user and ID) and the options the
  // job had, so that it can be run again. Empty for a copy or a blank.
  std::string sessionUser;
  std::string sessionID;
  JobOptions options;
};

}  // namespace emberd
