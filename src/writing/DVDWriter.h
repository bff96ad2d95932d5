// DVDWriter: the driver that formats, blanks and writes DVD+ and BD media with the DVD tools.
#pragma once

namespace emberd {

class ReplyChannel;
class WritingJob;

/// DVD+RW, DVD+R, BD-R and BD-RE media with the DVD tools: formatting and blanking the
/// rewritable ones, writing a session. The
/// DVD writing tool builds a file session's file system itself (it takes the image builder's
/// options on its own command line) or copies an uploaded image; its output becomes progress
/// for the client and the writer's slot.
class DVDWriter {
 public:
  DVDWriter(WritingJob& job, ReplyChannel& replies);

  /// Formats the medium first when the job asks for it, then writes the session. A device
  /// that could not be opened is tried once more; after any other failure a job with blankTOC
  /// formats and writes once more.
  void writeSession();
  /// Blanks a DVD+RW or BD-RE: "all" overwrites the whole medium with zeros, any other mode writes
  /// an empty file system.
  void blank(const char* mode);
  /// Formats the medium; a medium the tool refuses (formatted already) is written regardless.
  void format();
  /// Writes the session once with the DVD writing tool.
  void write();

 private:
  /// Whether the job only simulates: its laser or the configured one is off.
  bool simulated() const;

  WritingJob& job_;
  ReplyChannel& replies_;
};

}  // namespace emberd
