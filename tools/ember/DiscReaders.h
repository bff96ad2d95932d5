// Which systems will read a data disc as asked, told before the upload: Rock Ridge for Unix
// names and permissions, Joliet for Windows names, UDF for files of 4 GiB or more, plain ISO
// 9660 otherwise; and the names that will not survive on one of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Invocation.h"
#include "UploadPlan.h"

namespace emberd::ember {

class DiscReaders {
 public:
  /// The smallest file that needs ISO 9660 level 3 with UDF: 4 GiB.
  static constexpr std::uint64_t largeFileBytes = std::uint64_t{1} << 32;
  /// The longest name Joliet keeps, in UTF-16 units.
  static constexpr std::size_t jolietNameLimit = 64;
  /// The longest plain ISO 9660 name the server's image builder makes.
  static constexpr std::size_t isoNameLimit = 31;
  /// The deepest directory, counted from the root's entries as 1, that ISO 9660 keeps without
  /// Rock Ridge (which relocates deeper ones); the image builder leaves deeper ones out.
  static constexpr std::size_t isoDepthLimit = 6;
  /// At most this many warnings are listed; a last one counts the rest.
  static constexpr std::size_t warningLimit = 20;

  /// What the disc will be for the systems that read it.
  struct Verdict {
    std::vector<std::string> systems;   // one sentence per family of systems
    std::vector<std::string> warnings;  // the names that will not survive somewhere
  };

  /// Judges the files of a data session burnt with `job`'s extensions.
  static Verdict judge(const JobSettings& job, const std::vector<DataEntry>& entries);
  /// Whether `entries` hold a file of largeFileBytes or more.
  static bool holdsLargeFile(const std::vector<DataEntry>& entries);
  /// Throws ClientError (refused) when `entries` hold a file of 4 GiB or more and the medium
  /// is a CD, whose image the server builds without UDF.
  static void refuseLargeFilesOnCD(const JobSettings& job, const std::vector<DataEntry>& entries);
  /// The length of `name` (UTF-8) in UTF-16 units, as Joliet counts it; a byte that is no
  /// part of a valid sequence counts as one.
  static std::size_t utf16Length(const std::string& name);

 private:
  static void judgeName(const JobSettings& job, const DataEntry& entry,
                        std::vector<std::string>& warnings);
};

}  // namespace emberd::ember
