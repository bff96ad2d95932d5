// What `ember burn` uploads, worked out from its paths before anything is sent: a data session
// (the files and directories with their tree), an image session (one ".iso" file) or an audio
// session (MP3, Ogg Vorbis and WAV files as tracks).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "Invocation.h"

namespace emberd::ember {

struct DataEntry {
  bool directory = false;
  std::string localPath;
  std::string discPath;  // "/"-separated path inside the disc
  std::uint64_t size = 0;
  unsigned mode = 0644;  // permission bits only
  std::time_t mtime = 0;
};

struct TrackFile {
  std::string localPath;
  std::string type;  // "iso", "mp3", "ogg" or "wav"
  std::uint64_t size = 0;
};

class UploadPlan {
 public:
  enum class Kind { data, image, audio };

  /// Throws ClientError (usage) for paths that cannot make a session: missing files, an image
  /// mixed with other paths, two paths with the same name at the disc's root, audio files of
  /// an unknown kind. Skipped entries (special files, links to directories) are reported in
  /// `warnings`.
  static UploadPlan build(const std::vector<std::string>& paths, SessionKind requested,
                          std::vector<std::string>& warnings);

  Kind kind() const { return kind_; }
  const std::vector<DataEntry>& entries() const { return entries_; }
  const std::vector<TrackFile>& tracks() const { return tracks_; }
  std::uint64_t totalBytes() const;

 private:
  void addData(const std::string& path, std::vector<std::string>& warnings);
  void addTree(const std::string& localDir, const std::string& discDir,
               std::vector<std::string>& warnings);
  void addAudio(const std::string& path, std::vector<std::string>& warnings);

  Kind kind_ = Kind::data;
  std::vector<DataEntry> entries_;
  std::vector<TrackFile> tracks_;
};

}  // namespace emberd::ember
