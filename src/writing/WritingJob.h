// WritingJob: the job of one connection as the tool drivers see it: options, settings, disc
// information, devices, times and tracks.
#pragma once

#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/String.h"
#include "writing/DiscInfo.h"
#include "writing/JobOptions.h"
#include "writing/VerificationResult.h"
#include "writing/WritingSettings.h"

namespace emberd {

class TrackSource;
struct DeviceSlot;

/// The job of one connection as the tool drivers see it: its options, the configuration
/// values it runs with, what the tools said about the medium, the reader and writer it holds
/// (-1 for none) with the device records it reports into, the times the statistics read, the
/// user whose per-run tool output files it names, and the tracks of its session. The
/// connection owns it; the drivers read and update it while they run, and take nothing of the
/// configuration or the device tables from anywhere else.
class WritingJob {
 public:
  /// `user` is the connection's user ID, which stays owned (and may change) above.
  explicit WritingJob(const String& user);
  WritingJob(const WritingJob&) = delete;
  WritingJob& operator=(const WritingJob&) = delete;

  /// Makes this job a further copy of `other` for another writer: the same options, settings,
  /// times, tracks, manifest and large-file imaging, fresh disc information, no devices, and
  /// the tool runs numbered in one
  /// count with `other`'s, so that their output files keep apart.
  void copyFrom(WritingJob& other);

  JobOptions& options() { return options_; }
  const JobOptions& options() const { return options_; }
  DiscInfo& disc() { return disc_; }
  const DiscInfo& disc() const { return disc_; }

  /// The configuration values of the job, set by its owner when the job starts.
  WritingSettings& settings() { return settings_; }
  const WritingSettings& settings() const { return settings_; }
  void setSettings(WritingSettings settings) { settings_ = std::move(settings); }

  int readerNo() const { return readerNo_; }
  int writerNo() const { return writerNo_; }
  /// The reader the job holds and the record that shows what it does; -1 and null for none.
  void setReader(int readerNo, DeviceSlot* slot);
  /// The same for the writer.
  void setWriter(int writerNo, DeviceSlot* slot);
  /// The record of the held reader; throws "no reader" without one.
  DeviceSlot& readerSlot() const;
  /// The record of the held writer; throws "no writer" without one.
  DeviceSlot& writerSlot() const;

  const String& user() const { return user_; }
  time_t connectTime() const { return connectTime_; }
  void setConnectTime(time_t moment) { connectTime_ = moment; }
  /// When the job was accepted; the image's preparer text names it.
  time_t burnStartTime() const { return burnStartTime_; }
  void setBurnStartTime(time_t moment) { burnStartTime_ = moment; }
  time_t writerObtainedTime() const { return writerObtainedTime_; }
  void setWriterObtainedTime(time_t moment) { writerObtainedTime_ = moment; }
  /// Whether the session's data holds a file of 4 GiB or more: its image is built with ISO
  /// 9660 level 3 and UDF.
  bool largeFiles() const { return largeFiles_; }
  void setLargeFiles(bool large) { largeFiles_ = large; }
  /// Number of tool runs that got an output file name so far.
  int runCounter() const { return *runCounter_; }

  /// The open session's tracks, or null without an open session.
  void setTracks(TrackSource* tracks) { tracks_ = tracks; }
  TrackSource* tracks() const { return tracks_; }
  /// The stored track paths in number order; throws "no open session".
  std::vector<std::string> trackPaths() const;
  /// The first stored track; throws "no open session" or "empty session".
  std::string firstTrack() const;
  /// The first stored track, or empty without a session or a track.
  std::string firstTrackIfAny() const;

  /// The checksum manifest the image builder puts at the root of the disc, a file beside the
  /// tracks; empty for none.
  const std::string& manifestFile() const { return manifestFile_; }
  void setManifestFile(std::string path) { manifestFile_ = std::move(path); }

  /// What the verification of the current copy found; the verifier starts it afresh.
  VerificationResult& verification() { return verification_; }
  const VerificationResult& verification() const { return verification_; }
  /// Seconds the current copy's write took (the writing tool's run, fixation included); -1
  /// until it is known.
  double writeSeconds() const { return writeSeconds_; }
  void setWriteSeconds(double seconds) { writeSeconds_ = seconds; }

  /// The next per-run tool output file name "<logDir>/<user>/<connect time>.<run>" (logDir
  /// of the settings); a new String.
  String* nextRunLogName();

 private:
  JobOptions options_;
  WritingSettings settings_;
  DiscInfo disc_;
  int readerNo_ = -1;
  int writerNo_ = -1;
  DeviceSlot* readerSlot_ = nullptr;
  DeviceSlot* writerSlot_ = nullptr;
  const String& user_;
  time_t connectTime_ = 0;
  time_t burnStartTime_ = 0;
  time_t writerObtainedTime_ = 0;
  std::shared_ptr<std::atomic<int>> runCounter_ = std::make_shared<std::atomic<int>>(0);
  bool largeFiles_ = false;
  TrackSource* tracks_ = nullptr;
  std::string manifestFile_;
  VerificationResult verification_;
  double writeSeconds_ = -1;
};

}  // namespace emberd
