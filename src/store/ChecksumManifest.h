// ChecksumManifest: the SHA-256 sums of a session's uploaded files and the SHA256SUMS file of a
// data track made from them.
#pragma once

#include <sys/stat.h>

#include <map>
#include <string>
#include <string_view>

#include "foundation/Descriptor.h"

namespace emberd {

/// The sums of the files uploaded into a session's data tracks, and the manifest of a data
/// track in the format of `sha256sum` (lowercase hex, two blanks, the path relative to the
/// track, sorted by path in byte order), which goes to the root of the disc.
///
/// The sums are computed while the files arrive and appended to a file in the session
/// directory, kSumsFileName, one line per upload or removal, so that they outlive the daemon
/// with the session; that name is beside the tracks, where no client name reaches. The lines
/// are written in batches (a crash loses at most the last batch, whose files the manifest then
/// reads). Each sum is
/// kept with the identity of the file it was taken of (inode, size, change of contents), and
/// the manifest uses it only while the file in the track is still that one: any other file
/// there (linked from the export area, changed, or whose sum was lost) is read once instead.
class ChecksumManifest {
 public:
  /// The sums of the uploads, in the session directory.
  static constexpr const char* kSumsFileName = "Emberd.sums";
  /// The manifest made for a burn, in the session directory.
  static constexpr const char* kManifestFileName = "Emberd.SHA256SUMS";
  /// The manifest's name at the root of the disc.
  static constexpr const char* kDiscName = "SHA256SUMS";

  explicit ChecksumManifest(std::string sessionDir);
  /// Writes the sums still held.
  ~ChecksumManifest();
  ChecksumManifest(const ChecksumManifest&) = delete;
  ChecksumManifest& operator=(const ChecksumManifest&) = delete;

  /// Notes the sum `hex` of the file `status` describes, uploaded as `name` into data track
  /// `track`. A sum that cannot be noted is logged only: the manifest reads that file then.
  void record(int track, std::string_view name, const struct stat& status, const std::string& hex);
  /// Writes the lines held to the sums file.
  void flush();
  /// Whether any sum was ever noted in this session (its sums file stands); without one there
  /// is nothing to forget.
  bool holdsSums();
  /// Forgets the sums of `name` and of everything below it in data track `track`.
  void forget(int track, std::string_view name);
  /// Writes the manifest of data track `track` at `trackPath` to kManifestFileName and
  /// returns that file's path. Throws when the track holds a SHA256SUMS of its own at its root
  /// (the manifest does not hide a client's file), or when a file cannot be read or the
  /// manifest cannot be written.
  std::string write(int track, const std::string& trackPath);

  /// A track-relative name as the manifest lists it: its components joined by single slashes,
  /// without empty and "." components.
  static std::string normalName(std::string_view name);
  /// The manifest's line for `path` with the sum `hex`, with the escapes of `sha256sum` for a
  /// path that holds a backslash or a line break.
  static std::string manifestLine(const std::string& hex, const std::string& path);

 private:
  struct Sum {
    std::string hex;
    unsigned long long inode = 0;
    long long size = 0;
    long long modifiedSeconds = 0;
    long long modifiedNanoseconds = 0;
  };
  using TrackSums = std::map<std::string, Sum>;

  void append(const std::string& line);
  TrackSums readSums(int track) const;
  void addTree(const std::string& directory, const std::string& relative, const TrackSums& sums,
               std::map<std::string, std::string>& lines, int depth, int& filesRead) const;

  std::string sessionDir_;
  Descriptor sumsFile_;  // opened for appending at the first batch
  std::string pending_;  // lines not written yet
  bool sumsFileLookedFor_ = false;
  bool sumsFileStands_ = false;
};

}  // namespace emberd
