// ImageBuilder: the driver that builds or measures a file session's ISO 9660 image.
#pragma once

#include <functional>

namespace emberd {

class Process;
class ReplyChannel;
class WritingJob;

/// Builds (or, with the image on the fly, measures) the ISO 9660 image of a file session with
/// the image builder, and turns the builder's lines into progress for the client and the
/// writer's slot.
class ImageBuilder {
 public:
  /// The smallest file size that ISO 9660 below level 3 cannot record: 4 GiB.
  static constexpr long long kLargeFileBytes = 1LL << 32;

  /// Whether the tree at `dir` holds a file of kLargeFileBytes or more, links followed as
  /// the image builder follows them.
  static bool holdsLargeFile(const char* dir);

  ImageBuilder(WritingJob& job, ReplyChannel& replies);

  /// Builds the image into the writer's image file, or with the image on the fly only
  /// measures it. Throws "mkisofs timeout" after a long silence, "can't make CD-image" when
  /// the builder fails. On the fly `alongside` (when given) runs once the measuring builder
  /// has started: what is to run while it measures, such as the builder that feeds the writer.
  void build(const std::function<void()>& alongside = {});
  /// Starts `process` (the image builder, or the DVD writing tool that takes its options) on
  /// the session's data track with the job's image options; reads the multi-session
  /// information first when a CD job needs it.
  void start(Process& process);

 private:
  void interpretLine(const char* line);

  WritingJob& job_;
  ReplyChannel& replies_;
};

}  // namespace emberd
