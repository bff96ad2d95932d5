// CdBlanker: the driver that blanks a CD-RW with the writing tool.
#pragma once

namespace emberd {

class ReplyChannel;
class WritingJob;

/// Blanks the CD-RW in the job's writer with the writing tool. The tool prints almost nothing
/// while it blanks, so an estimate from the elapsed time stands in for its progress.
class CdBlanker {
 public:
  CdBlanker(WritingJob& job, ReplyChannel& replies);

  /// Blanks with mode "all", "fast" or "session" ("help" makes the tool list its modes and
  /// fail); throws the tool's error text when it fails.
  void blank(const char* mode);

 private:
  WritingJob& job_;
  ReplyChannel& replies_;
};

}  // namespace emberd
