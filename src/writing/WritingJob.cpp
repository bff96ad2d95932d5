/*
 * Answers questions about a job's stored tracks and names the output file of each tool run. Track
 * lookups go to the session's source on each call, so nothing is cached here.
 */
#include "writing/WritingJob.h"

#include <cstdio>

#include "config/Config.h"
#include "foundation/Exception.h"
#include "writing/TrackSource.h"

namespace emberd {

// Binds a reference, so the caller's user ID must outlive the job, and later changes to it show in
// new log names.
WritingJob::WritingJob(const String& user) : user_(user) {}

std::vector<std::string> WritingJob::trackPaths() const {
  if (tracks_ == nullptr) throw new Exception("no open session");
  return tracks_->storedTrackPaths();
}

std::string WritingJob::firstTrack() const {
  const std::vector<std::string> tracks = trackPaths();
  if (tracks.empty()) throw new Exception("empty session");
  return tracks.front();
}

std::string WritingJob::firstTrackIfAny() const {
  if (tracks_ == nullptr) return "";
  const std::vector<std::string> tracks = tracks_->storedTrackPaths();
  return tracks.empty() ? "" : tracks.front();
}

// Runs of one connection share the connect time and differ in the counter: connected on 2024-03-01
// at 09:05:07 local time, the first run gets "20240301090507.001".
String* WritingJob::nextRunLogName() {
  ++runCounter_;
  struct tm local {};
  localtime_r(&connectTime_, &local);
  char name[64];
  snprintf(name, sizeof name, "%4d%02d%02d%02d%02d%02d.%03d", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, runCounter_);
  const char* logDir = config.logDir ? config.logDir->cString() : ".";
  return &(emptyString + logDir + "/" + user_ + "/" + name);
}

}  // namespace emberd
