// CdWriter: the driver that writes one copy of the job's session to a CD.
#pragma once

#include <optional>

#include "writing/Process.h"

namespace emberd {

class ReplyChannel;
class WritingJob;

/// Writes one copy of the job's session to a CD with the writing tool: a data track from the
/// writer's image file or straight from the image builder (image on the fly), an uploaded
/// image, or audio tracks.
class CdWriter {
 public:
  CdWriter(WritingJob& job, ReplyChannel& replies);

  /// With the image on the fly: starts the image builder that is to feed the writer at once,
  /// so that it reads the session's tree while the image is still being measured; it waits on
  /// the full pipe until write() starts the writer. Call after the measuring builder has
  /// started (which reads the multi-session information that the image options take).
  void startImageBuilder();
  /// Writes the session. A medium without room for a further session is written closed (and
  /// so is the rest of the job); a DVD+RW in the writer fails with "Invalid medium!".
  void write();

 private:
  void writeOnce();
  /// Whether the session is a file tree whose image goes to the writer as it is made.
  bool imageOnTheFly() const;

  WritingJob& job_;
  ReplyChannel& replies_;
  // The image builder of the current write; destroying it kills a builder still running.
  std::optional<Process> builder_;
};

}  // namespace emberd
