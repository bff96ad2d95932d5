// UploadPlan: what `ember burn` uploads, worked out from its paths before anything is sent.
#include "UploadPlan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "ClientError.h"

namespace emberd::ember {
namespace {

// Turns the given paths into the ordered list of entries or tracks to upload, reading file
// metadata and directories but no file contents. build() chooses the audio, image or data route,
// and the add functions append to the plan while they walk the paths. A directory's entry goes in
// ahead of its contents, so a reader of the list meets a parent before its children. Problems that
// rule out the upload throw ClientError with the usage status, while passed-over directory entries
// become warnings and the walk goes on.
std::string lowerCase(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char from a UTF-8 name can hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  // The length test comes first, as the subtraction would wrap around for a text shorter than the
  // suffix.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string lastComponent(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An empty dir stands for the disc's root, so names there get no leading slash.
std::string joinDisc(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

// The test for a final slash keeps "/" and "etc" from becoming "//etc".
std::string joinLocal(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// stat follows symbolic links, so a link named on the command line counts as its target, unlike a
// link found inside a tree.
struct stat statOrThrow(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    throw ClientError(ExitStatus::usage, "cannot read " + path + ": " + std::strerror(errno));
  return info;
}

void requireReadable(const std::string& path) {
  if (::access(path.c_str(), R_OK) != 0)
    throw ClientError(ExitStatus::usage, "cannot read " + path + ": " + std::strerror(errno));
}

/// An open directory and its entries' names, sorted. The names are looked up relative to it,
/// which spares the system walking the whole path again for each of many files.
class OpenDirectory {
 public:
  explicit OpenDirectory(const std::string& path) : dir_(::opendir(path.c_str())) {
    if (!dir_)
      throw ClientError(ExitStatus::usage,
                        "cannot read the directory " + path + ": " + std::strerror(errno));
    while (const dirent* entry = ::readdir(dir_.get())) {
      // The name is copied because the next readdir may overwrite the entry.
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names_.push_back(name);
    }
    // readdir gives no useful order. Sorting by bytes makes upload and track order repeatable,
    // with "10.mp3" ahead of "2.mp3".
    std::sort(names_.begin(), names_.end());
  }
  const std::vector<std::string>& names() const { return names_; }
  // The descriptor belongs to the directory stream: it is valid while this object lives and must
  // not be closed separately.
  int fd() const { return ::dirfd(dir_.get()); }

 private:
  // unique_ptr skips its deleter for null, so a failed opendir never reaches closedir.
  struct Closer {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  std::unique_ptr<DIR, Closer> dir_;
  std::vector<std::string> names_;
};

/// "mp3", "ogg" or "wav" by the file name's ending; empty for anything else.
std::string audioType(const std::string& path) {
  const std::string lower = lowerCase(path);
  for (const char* type : {"mp3", "ogg", "wav"})
    if (endsWith(lower, std::string(".") + type)) return type;
  return {};
}

DataEntry entryFor(bool directory, const std::string& localPath, const std::string& discPath,
                   const struct stat& info) {
  DataEntry entry;
  entry.directory = directory;
  entry.localPath = localPath;
  entry.discPath = discPath;
  // Directories count as 0 bytes, since they send no data and would otherwise inflate
  // totalBytes().
  entry.size = directory ? 0 : static_cast<std::uint64_t>(info.st_size);
  // The mask drops the file type and the set-id and sticky bits: 0100644 becomes 0644.
  entry.mode = static_cast<unsigned>(info.st_mode & 0777);
  entry.mtime = info.st_mtime;
  return entry;
}

}  // namespace

UploadPlan UploadPlan::build(const std::vector<std::string>& paths, SessionKind requested,
                             std::vector<std::string>& warnings) {
  UploadPlan plan;
  if (requested == SessionKind::audio) {
    plan.kind_ = Kind::audio;
    for (const auto& path : paths) plan.addAudio(path, warnings);
    if (plan.tracks_.empty())
      throw ClientError(ExitStatus::usage, "no MP3, Ogg Vorbis or WAV files to burn");
    return plan;
  }
  // Images are looked for only in automatic mode, so an explicit data request treats an .iso as an
  // ordinary file. A directory named "x.iso" fails the regular-file test and takes the data route
  // too.
  std::vector<std::string> images;
  if (requested == SessionKind::automatic)
    for (const auto& path : paths)
      if (endsWith(lowerCase(withoutTrailingSlashes(path)), ".iso") &&
          S_ISREG(statOrThrow(path).st_mode))
        images.push_back(path);
  if (!images.empty()) {
    if (paths.size() > 1)
      throw ClientError(
          ExitStatus::usage,
          "the image " + images[0] +
              " is written on its own; use --data to put it on a data disc as a file");
    requireReadable(images[0]);
    // An image travels as a single track of type "iso", leaving entries_ empty.
    plan.kind_ = Kind::image;
    plan.tracks_.push_back(
        {images[0], "iso", static_cast<std::uint64_t>(statOrThrow(images[0]).st_size)});
    return plan;
  }
  plan.kind_ = Kind::data;
  for (const auto& path : paths) plan.addData(path, warnings);
  // Duplicates are sought over the finished list, because "a/x" and "b/x" both land on the disc as
  // "x". The comparison is case-sensitive.
  std::set<std::string> seen;
  for (const auto& entry : plan.entries_)
    if (!seen.insert(entry.discPath).second)
      throw ClientError(ExitStatus::usage,
                        "two of the paths would both be \"" + entry.discPath +
                            "\" on the disc; burn them separately or rename one");
  return plan;
}

void UploadPlan::addData(const std::string& path, std::vector<std::string>& warnings) {
  const std::string local = withoutTrailingSlashes(path);
  const struct stat info = statOrThrow(local);
  std::string name = lastComponent(local);
  // For "." , "dir/." and "/" there is no usable name, so the contents go straight to the disc's
  // root without a directory entry of their own.
  const bool contentsOnly = name == "." || local == "/";
  // A path ending in ".." needs its real directory name: "photos/2024/.." resolves to a path
  // ending in "photos".
  if (name == "..") {
    char resolved[PATH_MAX];
    if (!::realpath(local.c_str(), resolved))
      throw ClientError(ExitStatus::usage, "cannot resolve " + path + ": " + std::strerror(errno));
    name = lastComponent(resolved);
  }
  if (S_ISDIR(info.st_mode)) {
    if (contentsOnly) {
      addTree(local, "", warnings);
    } else {
      entries_.push_back(entryFor(true, local, name, info));
      addTree(local, name, warnings);
    }
  } else if (S_ISREG(info.st_mode)) {
    if (contentsOnly) throw ClientError(ExitStatus::usage, path + " is not a directory");
    requireReadable(local);
    entries_.push_back(entryFor(false, local, name, info));
  } else {
    throw ClientError(ExitStatus::usage, path + " is neither a file nor a directory");
  }
}

// Walks depth first, keeping one directory open per level during the recursion. An entry whose
// status cannot be read is skipped with a warning, but an unreadable file or subdirectory throws
// and ends the plan.
void UploadPlan::addTree(const std::string& localDir, const std::string& discDir,
                         std::vector<std::string>& warnings) {
  const OpenDirectory dir(localDir);
  for (const auto& name : dir.names()) {
    const std::string local = joinLocal(localDir, name);
    const std::string disc = joinDisc(discDir, name);
    struct stat info {};
    // Not following links here lets the code tell a link from its target.
    if (::fstatat(dir.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      warnings.push_back("skipped " + local + ": " + std::strerror(errno));
      continue;
    }
    if (S_ISLNK(info.st_mode)) {
      // This second call follows the link and overwrites info, so a linked file is entered with
      // its target's size, mode and time.
      if (::fstatat(dir.fd(), name.c_str(), &info, 0) != 0) {
        warnings.push_back("skipped the broken link " + local);
        continue;
      }
      // Leaving linked directories out also keeps a link to a parent from causing endless
      // recursion.
      if (S_ISDIR(info.st_mode)) {
        warnings.push_back("skipped " + local +
                           ": a link to a directory (give the directory itself)");
        continue;
      }
    }
    if (S_ISDIR(info.st_mode)) {
      entries_.push_back(entryFor(true, local, disc, info));
      addTree(local, disc, warnings);
    } else if (S_ISREG(info.st_mode)) {
      if (::faccessat(dir.fd(), name.c_str(), R_OK, 0) != 0)
        throw ClientError(ExitStatus::usage, "cannot read " + local + ": " + std::strerror(errno));
      entries_.push_back(entryFor(false, local, disc, info));
    } else {
      warnings.push_back("skipped " + local + ": not a regular file");
    }
  }
}

// Looks one level deep into a directory: subdirectories and other files there give warnings. A
// path given directly must be an audio file itself, or the call throws.
void UploadPlan::addAudio(const std::string& path, std::vector<std::string>& warnings) {
  const std::string local = withoutTrailingSlashes(path);
  const struct stat info = statOrThrow(local);
  if (S_ISDIR(info.st_mode)) {
    const OpenDirectory dir(local);
    for (const auto& name : dir.names()) {
      const std::string file = joinLocal(local, name);
      struct stat fileInfo {};
      // The name is tested before stat, so other files cost no system call; stat follows links, so
      // links to audio files are accepted.
      if (audioType(name).empty() || ::stat(file.c_str(), &fileInfo) != 0 ||
          !S_ISREG(fileInfo.st_mode)) {
        warnings.push_back("skipped " + file + ": not an MP3, Ogg Vorbis or WAV file");
        continue;
      }
      requireReadable(file);
      tracks_.push_back({file, audioType(name), static_cast<std::uint64_t>(fileInfo.st_size)});
    }
    return;
  }
  const std::string type = audioType(local);
  if (type.empty() || !S_ISREG(info.st_mode))
    throw ClientError(ExitStatus::usage,
                      path + " is not an MP3, Ogg Vorbis or WAV file (by its name)");
  requireReadable(local);
  tracks_.push_back({local, type, static_cast<std::uint64_t>(info.st_size)});
}

// build() fills either entries_ or tracks_, so one sum over both serves every kind of plan.
std::uint64_t UploadPlan::totalBytes() const {
  std::uint64_t total = 0;
  for (const auto& entry : entries_) total += entry.size;
  for (const auto& track : tracks_) total += track.size;
  return total;
}

}  // namespace emberd::ember
