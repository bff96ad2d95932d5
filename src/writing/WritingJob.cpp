// The job of one connection as the tool drivers see it.
#include "writing/WritingJob.h"

#include <cstdio>

#include "foundation/Exception.h"
#include "writing/TrackSource.h"

namespace emberd {

WritingJob::WritingJob(const String& user) : user_(user) {}

void WritingJob::copyFrom(WritingJob& other) {
  options_ = other.options_;
  settings_ = other.settings_;
  disc_ = DiscInfo{};
  // The copy holds no devices, so readerSlot() and writerSlot() throw until it is given its own;
  // sharing the other job's slots would mix two runs in one record.
  setReader(-1, nullptr);
  setWriter(-1, nullptr);
  connectTime_ = other.connectTime_;
  burnStartTime_ = other.burnStartTime_;
  writerObtainedTime_ = other.writerObtainedTime_;
  // Copies the shared pointer, not the number: after run 3 of either job, the next run of either
  // one is 4.
  runCounter_ = other.runCounter_;
  // Both jobs now point to the same track source, which neither owns, so it must outlive them
  // both.
  tracks_ = other.tracks_;
  largeFiles_ = other.largeFiles_;
  manifestFile_ = other.manifestFile_;
}

void WritingJob::setReader(int readerNo, DeviceSlot* slot) {
  readerNo_ = readerNo;
  readerSlot_ = slot;
}

void WritingJob::setWriter(int writerNo, DeviceSlot* slot) {
  writerNo_ = writerNo;
  writerSlot_ = slot;
}

DeviceSlot& WritingJob::readerSlot() const {
  if (readerSlot_ == nullptr) throw new Exception("no reader");
  return *readerSlot_;
}

DeviceSlot& WritingJob::writerSlot() const {
  if (writerSlot_ == nullptr) throw new Exception("no writer");
  return *writerSlot_;
}

std::vector<std::string> WritingJob::trackPaths() const {
  if (tracks_ == nullptr) throw new Exception("no open session");
  return tracks_->storedTrackPaths();
}

std::string WritingJob::firstTrack() const {
  const std::vector<std::string> tracks = trackPaths();
  if (tracks.empty()) throw new Exception(ErrorKind::kEmptySession, "empty session");
  return tracks.front();
}

// Unlike firstTrack(), a missing session or track is an ordinary answer here: the verifier takes
// the empty path as nothing to compare.
std::string WritingJob::firstTrackIfAny() const {
  if (tracks_ == nullptr) return "";
  const std::vector<std::string> tracks = tracks_->storedTrackPaths();
  return tracks.empty() ? "" : tracks.front();
}

String* WritingJob::nextRunLogName() {
  // The number is taken from the atomic increment itself; reading the counter separately could
  // give two jobs that share it the same number, and with the same connect time and user the same
  // file name.
  const int run = ++*runCounter_;
  struct tm local {};
  localtime_r(&connectTime_, &local);
  char name[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. The run is padded to three
  // digits, so run 7 ends in ".007", and simply grows wider from 1000 on.
  snprintf(name, sizeof name, "%4d%02d%02d%02d%02d%02d.%03d", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, run);
  return &(emptyString + settings_.logDir.c_str() + "/" + user_ + "/" + name);
}

}  // namespace emberd
