#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "foundation/String.h"
#include "writing/DiscInfo.h"
#include "writing/JobOptions.h"

namespace emberd {

class TrackSource;

/// The job of one connection as the tool drivers see it: its options, what the tools said
/// about the medium, the reader and writer it holds (-1 for none), the times the statistics
/// read, the user whose per-run tool output files it names, and the tracks of its session.
/// The connection owns it; the drivers read and update it while they run.
class WritingJob {
 public:
  /// `user` is the connection's user ID, which stays owned (and may change) above.
  explicit WritingJob(const String& user);
  WritingJob(const WritingJob&) = delete;
  WritingJob& operator=(const WritingJob&) = delete;

  JobOptions& options() { return options_; }
  const JobOptions& options() const { return options_; }
  DiscInfo& disc() { return disc_; }
  const DiscInfo& disc() const { return disc_; }

  int readerNo() const { return readerNo_; }
  void setReaderNo(int readerNo) { readerNo_ = readerNo; }
  int writerNo() const { return writerNo_; }
  void setWriterNo(int writerNo) { writerNo_ = writerNo; }

  const String& user() const { return user_; }
  time_t connectTime() const { return connectTime_; }
  void setConnectTime(time_t moment) { connectTime_ = moment; }
  /// When the job was accepted; the image's preparer text names it.
  time_t burnStartTime() const { return burnStartTime_; }
  void setBurnStartTime(time_t moment) { burnStartTime_ = moment; }
  time_t writerObtainedTime() const { return writerObtainedTime_; }
  void setWriterObtainedTime(time_t moment) { writerObtainedTime_ = moment; }
  /// Number of tool runs that got an output file name so far.
  int runCounter() const { return runCounter_; }

  /// The open session's tracks, or null without an open session.
  void setTracks(TrackSource* tracks) { tracks_ = tracks; }
  /// The stored track paths in number order; throws "no open session".
  std::vector<std::string> trackPaths() const;
  /// The first stored track; throws "no open session" or "empty session".
  std::string firstTrack() const;
  /// The first stored track, or empty without a session or a track.
  std::string firstTrackIfAny() const;

  /// The next per-run tool output file name "<logDir>/<user>/<connect time>.<run>"; a new
  /// String.
  String* nextRunLogName();

 private:
  JobOptions options_;
  DiscInfo disc_;
  int readerNo_ = -1;
  int writerNo_ = -1;
  const String& user_;
  time_t connectTime_ = 0;
  time_t burnStartTime_ = 0;
  time_t writerObtainedTime_ = 0;
  int runCounter_ = 0;
  TrackSource* tracks_ = nullptr;
};

}  // namespace emberd
