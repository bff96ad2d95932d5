// GrowisofsOutput: the reading of the DVD tools' output lines.
#pragma once

#include <optional>
#include <string>

namespace emberd {

struct DiscInfo;

/// Reads the output of the DVD tools. The writing tool reports its own byte progress
/// ("done/total"), the image builder's messages when it builds the file system itself
/// (percentages, "N extents written"), the multi-session offset of a session it adds, and
/// device or medium errors. The interpretation of one line is returned as a Reading for the
/// driver to pass on; the medium figures go straight into the connection's DiscInfo. When
/// the tool adds a session, the image builder's percentages are rescaled to run from 0 to
/// 100 for the new session alone.
class GrowisofsOutput {
 public:
  /// Capacity of a DVD+RW or DVD+R medium in 2048-byte blocks.
  static constexpr int kDVDBlocks = 2295104;

  /// What one line of the writing tool means for the job.
  struct Reading {
    std::optional<int> blocksInUse;        // a session is added after this many blocks
    std::optional<long long> bytePercent;  // the tool's own progress
    std::optional<long long> bytesDone;    // ... and the bytes behind it
    std::optional<long long> bytesTotal;
    bool extentsWritten = false;           // the image is complete; DiscInfo has its size
    std::optional<long> kbytes;            // image data written so far
    std::optional<double> builderPercent;  // the image builder's progress, rescaled
    bool fixating = false;                 // the data is out: the drive flushes and closes
  };

  /// The percentage of a "done/total" byte progress line, when the line is one and its
  /// total is at least one kilobyte: (done / 1024 * 100) / (total / 1024) in integers.
  static std::optional<long long> bytePercent(const char* line);
  /// Whether the line says the writer finishes the medium after the data: "<device>: flushing
  /// cache", "... closing track", "... closing session" or "... closing disc".
  static bool fixatingLine(const char* line);
  /// The percentage of the formatting tool's "* formatting P%" line.
  static std::optional<double> formatPercent(const char* line);

  /// `rawDevice` names the writer in the "unable to open" error.
  GrowisofsOutput(DiscInfo& discInfo, std::string rawDevice);

  /// Interprets one line. Throws "unable to open <device>" when the tool cannot open the
  /// writer, and the tool's own line for a sense or address error of the medium.
  Reading read(const char* line);

  /// The percentage to report for the image builder's `percent`: itself, or after a session
  /// offset line (p - p0) * 100 / (100 - p0) with the first percentage p0 as the base (a
  /// base of 100 or more leaves every value unchanged).
  double rescale(double percent);

 private:
  void throwOnError(const char* line) const;
  void readSessionOffset(const char* line, Reading& reading);
  void readBuilderNumber(const char* line, Reading& reading);

  DiscInfo& discInfo_;
  std::string rawDevice_;
  bool rescaling_ = false;
  std::optional<double> base_;
};

}  // namespace emberd
