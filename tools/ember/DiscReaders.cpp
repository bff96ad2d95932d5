// Which systems will read a data disc, from the file system extensions ember asks for, and the
// names that one of them will not show as they are.
#include "DiscReaders.h"

#include <cctype>

#include "ClientError.h"

namespace emberd::ember {
namespace {

/// Characters Windows refuses in a name (Joliet itself replaces "*/:;?\" with "_").
constexpr const char* windowsRefused = "\\/:*?\"<>|;";

// Counts the slashes plus one, so an entry at the root has depth 1 and "a/b/c" has depth 3. This
// matches the way isoDepthLimit counts, provided the path has no leading slash.
std::size_t depthOf(const std::string& discPath) {
  std::size_t depth = 1;
  for (char c : discPath) depth += c == '/';
  return depth;
}

std::string baseName(const std::string& discPath) {
  const std::size_t slash = discPath.rfind('/');
  return slash == std::string::npos ? discPath : discPath.substr(slash + 1);
}

// Lower case letters, blanks and bytes outside ASCII all fail: "README.TXT" passes, "Readme.txt"
// does not. The length is counted in bytes, which equals characters for the names that pass.
bool isPlainIsoName(const std::string& name) {
  if (name.size() > DiscReaders::isoNameLimit) return false;
  // The unsigned type matters: std::isupper and std::isdigit are undefined for negative values,
  // which a plain char can hold for bytes from 0x80 up.
  for (unsigned char c : name) {
    if (!(std::isupper(c) || std::isdigit(c) || c == '_' || c == '.')) return false;
  }
  return true;
}

/// The first character of `name` that Windows refuses, or 0 when there is none.
char refusedByWindows(const std::string& name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f ||
        std::string_view(windowsRefused).find(static_cast<char>(c)) != std::string_view::npos)
      return static_cast<char>(c);
  }
  return 0;
}

// Control characters are described in words, since printing them raw could garble the terminal;
// others are shown in quotes.
std::string shown(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u == 0x7f) return "a control character";
  return std::string("\"") + c + "\"";
}

}  // namespace

// Walks the name one UTF-8 sequence at a time. A two-byte "é" counts as 1 unit and a four-byte
// emoji as 2, so 33 such emoji make 66 units and exceed jolietNameLimit, though they are only 33
// characters.
std::size_t DiscReaders::utf16Length(const std::string& name) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < name.size();) {
    const auto lead = static_cast<unsigned char>(name[i]);
    // The high bits of the lead byte give the sequence length. A stray continuation byte matches
    // none of the patterns and is taken alone.
    std::size_t length = lead < 0x80         ? 1
                         : lead >> 5 == 0x6  ? 2
                         : lead >> 4 == 0xe  ? 3
                         : lead >> 3 == 0x1e ? 4
                                             : 1;
    // The length is checked before the continuation bytes are read, so a sequence cut off at the
    // end of the name is not read past it.
    bool valid = i + length <= name.size();
    for (std::size_t k = 1; valid && k < length; ++k)
      valid = (static_cast<unsigned char>(name[i + k]) & 0xc0) == 0x80;
    // Only the lead byte is skipped, so the scan resumes at the very next byte. A three-byte
    // sequence missing its last byte therefore counts as 2 units, one for each byte present.
    if (!valid) length = 1;
    units += valid && length == 4 ? 2 : 1;  // beyond the basic plane: a surrogate pair
    i += length;
  }
  return units;
}

bool DiscReaders::holdsLargeFile(const std::vector<DataEntry>& entries) {
  for (const DataEntry& entry : entries) {
    // Directories are left out whatever size they carry. The limit itself counts as large:
    // 4294967296 bytes is, one byte less is not.
    if (!entry.directory && entry.size >= largeFileBytes) return true;
  }
  return false;
}

// Throws at the first large file in the order of the entries, so the message names that one even
// when there are several. Other media pass without a look at the entries.
void DiscReaders::refuseLargeFilesOnCD(const JobSettings& job,
                                       const std::vector<DataEntry>& entries) {
  if (job.medium != Medium::cd) return;
  for (const DataEntry& entry : entries) {
    if (entry.directory || entry.size < largeFileBytes) continue;
    throw ClientError(ExitStatus::refused,
                      entry.discPath +
                          " is 4 GiB or more: only a DVD or BD takes it (ISO 9660 level 3 with "
                          "UDF), not a CD; use --medium dvd+rw, dvd+r, bd-r or bd-re; nothing "
                          "was uploaded");
  }
}

// Builds the sentences about systems from the job's extensions alone, apart from the one on large
// files, and then gathers warnings name by name. It never throws for a large file on a CD;
// refuseLargeFilesOnCD() does that.
DiscReaders::Verdict DiscReaders::judge(const JobSettings& job,
                                        const std::vector<DataEntry>& entries) {
  Verdict verdict;
  if (job.rockRidge) {
    // Rock Ridge takes precedence for Unix systems, so with both extensions the Joliet names are
    // mentioned only for Windows.
    verdict.systems.push_back(
        "Linux, macOS and other Unix systems: long names, permissions and links (Rock Ridge)");
  } else if (job.joliet) {
    verdict.systems.push_back("Linux and macOS: the Joliet names, without permissions");
  }
  if (job.joliet) {
    verdict.systems.push_back("Windows: names of up to 64 characters (Joliet)");
  } else if (job.rockRidge) {
    verdict.systems.push_back(
        "Windows: plain ISO 9660 names only (upper case, at most 31 characters)");
  }
  if (!job.joliet && !job.rockRidge) {
    verdict.systems.push_back(
        "every system: plain ISO 9660 names only (upper case, at most 31 characters, no "
        "permissions)");
  }
  // A CD is left out because its image has no UDF, so the sentence would promise something the
  // disc does not offer.
  if (holdsLargeFile(entries) && job.medium != Medium::cd) {
    verdict.systems.push_back(
        "files of 4 GiB or more: through UDF (Windows, macOS, Linux); a reader of ISO 9660 "
        "alone may see them cut");
  }
  std::vector<std::string> warnings;
  for (const DataEntry& entry : entries) judgeName(job, entry, warnings);
  // The limit applies to warnings, and one name can cause several. With 23 of them, the first 20
  // stay and a last line reports 3 more, making 21 lines; exactly 20 are listed without such a
  // line.
  if (warnings.size() > warningLimit) {
    const std::size_t more = warnings.size() - warningLimit;
    warnings.resize(warningLimit);
    warnings.push_back("... and " + std::to_string(more) + " more such names");
  }
  verdict.warnings = std::move(warnings);
  return verdict;
}

// Appends zero or more warnings for one entry; the checks are independent of each other. Name
// rules look at the last path component, while the messages show the whole path so that the user
// can find the file.
void DiscReaders::judgeName(const JobSettings& job, const DataEntry& entry,
                            std::vector<std::string>& warnings) {
  const std::string name = baseName(entry.discPath);
  const std::string& path = entry.discPath;
  if (job.joliet) {
    if (utf16Length(name) > jolietNameLimit)
      warnings.push_back(path + ": longer than Joliet's 64 characters; Windows shows it cut");
    // Only the first refused character is reported, so a name with several gives one warning.
    if (const char refused = refusedByWindows(name))
      warnings.push_back(path + ": Windows does not take " + shown(refused) +
                         " in a name; it reads differently there");
    if (!name.empty() && (name.back() == '.' || name.back() == ' '))
      warnings.push_back(path + ": Windows drops a name's last dot or blank");
  }
  // Only the top of a subtree that is left out is named.
  if (!job.rockRidge && entry.directory && depthOf(path) == isoDepthLimit + 1)
    warnings.push_back(path +
                       ": nested deeper than ISO 9660 allows without Rock Ridge; the directory "
                       "and all below it are left off the disc");
  // Either extension carries names of its own, so the plain names matter for this warning only
  // when both are off.
  if (!job.joliet && !job.rockRidge && !isPlainIsoName(name))
    warnings.push_back(path +
                       ": not a plain ISO 9660 name (A-Z, 0-9, _ and at most 31 characters); "
                       "it reads changed everywhere");
}

}  // namespace emberd::ember
