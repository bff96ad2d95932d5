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

/// What a copy's report tells of it besides its course: the writer, the medium, the write and
/// what its verification found. Empty texts and -1 where not known.
struct CopyDetails {
  std::string writerName;  // what the drive calls itself
  std::string medium;      // "CD-R", "DVD+RW", "BD-R", ...
  std::int64_t capacityBytes = -1;
  double oneXRate = -1;  // the medium's 1x in bytes per second
  int speed = 0;         // the speed the job asked for; 0: the drive's choice
  double writeSeconds = -1;
  std::string verification;  // "verified", "differs", "failed"; empty: not verified
  int differenceCount = 0;
  std::vector<std::string> differences;  // the first of the files (or blocks) that differ
  std::string imageSha256;               // of the medium as the verification read it back
  std::int64_t imageBytes = -1;
};

/// One copy (one disc) of a job.
struct CopySnapshot : CopyDetails {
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
  std::int64_t bytes = 0;      // written over all copies
  std::string manifestSha256;  // of the SHA256SUMS the job put on its discs; empty for none
  // A burn of a session: the session in the spool (its store user and ID) and the options the
  // job had, so that it can be run again. Empty for a copy or a blank.
  std::string sessionUser;
  std::string sessionID;
  JobOptions options;
  int priority = 5;   // its place in the writer queue: higher goes first
  bool held = false;  // an administrator holds it: it is given no writer
};

}  // namespace emberd
