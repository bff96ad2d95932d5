// DVDArguments: the command lines of the DVD tool runs, built without running anything.
#pragma once

#include <string>
#include <vector>

namespace emberd {

struct JobOptions;

/// The command lines of the DVD tool runs -- blanking and writing with the DVD writing tool,
/// formatting with the DVD+RW formatting tool -- built without running anything, so that
/// each can be checked on its own. Lists hold the arguments after the program; for a file
/// session the image builder's options follow the write list (startMkisofs adds them).
class DVDArguments {
 public:
  using List = std::vector<std::string>;

  /// The empty directory whose file system a fast DVD+RW blank writes.
  static constexpr const char* kBlankDirectory = "/tmp/Emberd/blank";

  /// Blanking a DVD+RW: "-Z" and "<device>=/dev/zero" for mode "all" (the whole medium is
  /// overwritten), else "-Z", the device and `blankDirectory`; then "-use-the-force-luke",
  /// and "-dry-run" when `simulated`.
  static List blank(const char* rawDevice, const char* mode, const char* blankDirectory,
                    bool simulated);

  /// What the write needs to know about the session's content.
  struct Content {
    const char* path = "";     // the data directory or the image file
    bool fileSession = false;  // `path` is a directory
    bool hasVideoTS = false;   // the directory holds "VIDEO_TS"
  };
  /// Writing a session: "-M" (add to the file system on the medium) for a file session
  /// without blankTOC or format, else "-Z"; the device (for an image "<device>=<image>");
  /// "-use-the-force-luke" with blankTOC; "-use-the-force-luke=spare:none" for a BD medium
  /// with defect management off; "-dvd-video" with DVDVideo and a VIDEO_TS directory;
  /// "-dry-run" when `simulated`.
  static List write(const char* rawDevice, const Content& content, const JobOptions& options,
                    bool simulated);

  /// Formatting a DVD+RW or BD-RE: the device alone; "-ssa=none" before it for a BD-RE with
  /// defect management off (no spare areas).
  static List format(const char* rawDevice, const JobOptions& options);
};

}  // namespace emberd
