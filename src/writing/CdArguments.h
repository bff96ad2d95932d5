// CdArguments: the argument lists of the CD tool runs, built from the job without running anything.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace emberd {

class Process;
class WritingJob;

/// The argument lists of the CD tool runs -- the image builder, the writer's write, blank and
/// copy runs, the copying tool -- built from a job's options, its configuration values
/// (WritingJob::settings) and what the tools reported about the medium. Building runs nothing, so
/// every list can be checked on its own; the tool drivers hand the lists to their Process with
/// addTo. Writer lists start after the "dev=" argument that Cdrecord adds itself.
class CdArguments {
 public:
  using List = std::vector<std::string>;

  /// The blank- or tab-separated words of `words`; none for null or empty text.
  static List words(const char* words);
  /// Appends every entry of `arguments` to `process`, one argument each.
  static void addTo(Process& process, const List& arguments);

  // ---- Image builder --------------------------------------------------------------------
  /// The image builder's options for the job, ending with "." (the builder runs
  /// in `contentDir`, the session's data track, below which the boot image is looked up).
  /// Expects the multi-session information to be known already when it matters. A job with
  /// large files gets "-iso-level 3 -udf" (and "-allow-limited-size" for a builder that
  /// keeps their size in UDF alone) before "-follow-links".
  static List imageOptions(const WritingJob& job, const char* contentDir);
  /// The emulation option for a boot image of `bytes` bytes: none (empty) for the diskette
  /// sizes, "-hard-disk-boot" above 10485759 bytes, else "-no-emul-boot".
  static std::string bootEmulation(long long bytes);
  /// "Org: <organization>, User: <user>, <accepted as %4d%02d%02d %02d:%02d:%02d>, Emberd
  /// <version>", the image's preparer text.
  static std::string preparer(const char* organization, const char* user, time_t accepted);

  // ---- Writer ---------------------------------------------------------------------------
  /// The options of one write of the session, before its track arguments: configured words,
  /// overburn words, burnproof, simulation, grace time, multi-session, speed, "-v".
  static List writeOptions(const WritingJob& job);
  /// How a session's content reaches the writer.
  enum class Content { kImageOnTheFly, kImageFile, kTrackFiles };
  /// The track arguments: the image on standard input (padded to 512 blocks) or the writer's
  /// image file for a file session, else the audio tracks ("-pad", "-dao" with DAO) when the
  /// first track is a WAV file, or the data tracks.
  static List trackArguments(const WritingJob& job, Content content,
                             const std::vector<std::string>& tracks);
  /// "blank=<mode>", the grace time when set, "speed=<the job's speed>", "-v".
  static List blankOptions(const WritingJob& job, const char* mode);
  /// A data CD copied from the reader's raw device with the writer.
  static List cdrecordCopyOptions(const WritingJob& job);
  /// A CD copied from the reader to the writer with the copying tool.
  static List cdrdaoCopyArguments(const WritingJob& job);

  // ---- Scheduling -----------------------------------------------------------------------
  /// Arguments of the scheduling program giving `pid` the policy RR with `priority`.
  static List schedulerArguments(int pid, int priority);
};

}  // namespace emberd
