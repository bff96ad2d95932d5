// The configuration values the tool drivers read, as one plain record that the daemon copies
// from the configuration when a job starts.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace emberd {

/// What the tool drivers read of the configuration: the tools, their extra words, the devices
/// and what a job does around a write. The daemon fills it from the configuration when a job
/// starts and hands it in with the WritingJob; a test fills it by hand. Values are copies, so a
/// reload meanwhile does not change a running job.
struct WritingSettings {
  /// One configured writer; an entry the configuration lacks is absent.
  struct Writer {
    std::optional<std::string> device;     // the writing tool's "dev=" name
    std::optional<std::string> rawDevice;  // the device file the DVD tools and the verifier open
    std::optional<std::string> imageFile;  // where the image of a data session is built
    std::optional<std::string> name;       // what the drive calls itself
  };
  /// One configured reader.
  struct Reader {
    std::optional<std::string> device;
    std::optional<std::string> rawDevice;
  };

  // The tools.
  std::string cdrecordPath;
  std::string cdrdaoPath;
  std::string mkisofsPath;
  std::string growisofsPath;
  std::string formatPath;  // the DVD+RW formatting tool
  std::string verifyPath;
  std::optional<std::string> schedulerPath;  // gives the image builder real-time priority
  // Words added to the tools' command lines.
  std::string cdrecordArgs;
  std::string cdrdaoArgs;
  std::string mkisofsArgs;
  std::string overburnArgs;
  // The image builder keeps the size of a file of 4 GiB or more in UDF only (it has no
  // multi-extent ISO 9660 files) and needs "-allow-limited-size" to take one.
  bool builderLimitsLargeFiles = false;

  std::vector<Writer> writers;  // by writer number
  std::vector<Reader> readers;  // by reader number

  bool imageOnTheFly = false;  // a data session goes from the image builder to the writer
  bool laser = true;           // off: every write is simulated
  bool burnProof = false;
  bool useUTF8 = false;  // the names in a session are UTF-8 (else Latin-1)
  bool ejectOnReservation = false;
  std::optional<int> gracetime;       // given to the writing tool only when set
  std::optional<int> maxVerifySpeed;  // given to the verifier only when set
  int waitForCDMinutes = 0;           // how long a reserved writer waits for a medium
  std::string waitForCDFile;          // the template of the reservation's announcement
  std::string organization = "unknown";
  std::string defaultFilesDir;  // files added to every image; empty for none
  std::string logDir = ".";     // below it the per-run tool output files
  int logLevel = 0;

  /// The writer's entry, or null when `index` names none.
  const Writer* writer(int index) const;
  /// The reader's entry, or null when `index` names none.
  const Reader* reader(int index) const;
};

}  // namespace emberd
