// MediumQueries: the small writer and reader operations around a write: trays, the medium check,
// ATIP, multi-session information and table of contents.
#pragma once

namespace emberd {

class ReplyChannel;
class WaitClock;
class WritingJob;

/// The small writer and reader operations around a write: trays, the medium check, and the
/// medium's ATIP data, multi-session information and table of contents. Their tool results
/// are not failures: the callers decide from what the parser found and stored in the job's
/// disc information.
class MediumQueries {
 public:
  MediumQueries(WritingJob& job, ReplyChannel& replies);
  /// As above with the clock the medium check pauses with.
  MediumQueries(WritingJob& job, ReplyChannel& replies, WaitClock& clock);

  /// Opens the writer's tray.
  void eject();
  /// Opens the reader's tray; throws "no reader N" without a configured reader.
  void ejectReader();
  /// Closes the writer's tray.
  void load();
  void readATIP();
  /// Reads the multi-session information and sends HINT "msinfo <last> <next>" (in 1 KB
  /// units); throws "invalid session offset" when the last session starts after the next.
  void readMultiSessionInfo();
  /// Reads the table of contents; the disc counts as blank unless a track is listed.
  void readTOC();
  /// True when the writer holds no usable medium; ejects an empty one when asked.
  bool noDisc(bool ejectWhenEmpty);

 private:
  WritingJob& job_;
  ReplyChannel& replies_;
  WaitClock& clock_;
};

}  // namespace emberd
