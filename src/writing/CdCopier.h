// CdCopier: the driver that copies a CD from the job's reader to its writer.
#pragma once

namespace emberd {

class ReplyChannel;
class WritingJob;

/// Copies a CD from the job's reader to its writer, with the writing tool (a data CD read from
/// the reader's raw device) or with the copying tool. The writer slot shows what the writer
/// does; the reader's slot and the release of both belong to the commands.
class CdCopier {
 public:
  CdCopier(WritingJob& job, ReplyChannel& replies);

  /// Copies with the writing tool; throws its error text when it fails.
  void copyWithCdrecord();
  /// Copies with the copying tool; throws "cdrdao failed" when it fails.
  void copyWithCdrdao();

 private:
  WritingJob& job_;
  ReplyChannel& replies_;
};

}  // namespace emberd
