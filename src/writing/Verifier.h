// Verifier: the driver that compares a written medium with its source and reports the verdict.
#pragma once

namespace emberd {

class ReplyChannel;
class WritingJob;

/// Verification of a written medium: the verifier compares the medium in the writer with the
/// session's files or image, or, for a copy, with the master CD in the reader; its lines
/// become progress for the client and the verdict.
class Verifier {
 public:
  Verifier(WritingJob& job, ReplyChannel& replies);

  /// Verifies unless the laser is off or there is nothing to compare with (audio sessions).
  /// Throws "N verify errors" for a file session with error lines, else the verifier's last
  /// message when it fails. What it found, also when it throws, is the job's verification().
  void verify();

 private:
  WritingJob& job_;
  ReplyChannel& replies_;
};

}  // namespace emberd
