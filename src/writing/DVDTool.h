// DVDTool: what the DVD drivers share: the writer's raw device, reading with a limit on silence,
// and the rule for a failed run.
#pragma once

namespace emberd {

class Process;
class WritingJob;

/// What the DVD drivers (blanking, formatting and writing DVD+RW and DVD+R media) share: the
/// writer's raw device, reading with a limit on silence, and the rule that decides whether a
/// run of the DVD writing tool failed.
class DVDTool {
 public:
  /// A tool silent for this long is taken to hang.
  static constexpr int kSilenceSeconds = 120;

  /// The raw device path of the job's writer; throws "no raw device for writer N".
  static const char* rawDevice(const WritingJob& job);
  /// The tool's next line, null once its output has ended. After kSilenceSeconds without
  /// output the tool is terminated and `timeoutText` is thrown (a time-out).
  static const char* nextLine(Process& tool, const char* timeoutText);

  /// Whether a result of the DVD writing tool fails the job: 1, and the results of a run that
  /// never started or did not end by itself (128, 129, 256 and above). Other non-zero
  /// results are warnings of a tool that finished its work.
  static bool writeFailed(int result);
  /// Logs a non-zero result as "result of growisofs = N" and throws "growisofs failed" (the
  /// DVD writing tool failed) when writeFailed says so.
  static void checkWriteResult(int result);
};

}  // namespace emberd
