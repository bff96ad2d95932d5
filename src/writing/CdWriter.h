#pragma once

namespace emberd {

class ReplyChannel;
class WritingJob;

/// Writes one copy of the job's session to a CD with the writing tool: a data track from the
/// writer's image file or straight from the image builder (image on the fly), an uploaded
/// image, or audio tracks.
class CdWriter {
 public:
  CdWriter(WritingJob& job, ReplyChannel& replies);

  /// Writes the session. A medium without room for a further session is written closed (and
  /// so is the rest of the job); a DVD+RW in the writer fails with "Invalid medium!".
  void write();

 private:
  void writeOnce();

  WritingJob& job_;
  ReplyChannel& replies_;
};

}  // namespace emberd
