// Session: the spool directory of one disc. It holds the info file and its counters, the tracks
// (data directory, audio, image) and every kind of upload: a new file in one command as an unnamed
// file linked at the end; pieces, replacements and image or audio tracks under a temporary renamed
// at the end; audio through a TrackConverter. Besides: directories, removals and links with their
// checks, and the recovery of a session that a crash left open. Every byte goes through the Store's
// accounting.
#include "store/Session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/Config.h"
#include "config/ConfigText.h"
#include "foundation/Descriptor.h"
#include "foundation/DirectoryHandle.h"
#include "foundation/Exception.h"
#include "foundation/FileHandle.h"
#include "foundation/Log.h"
#include "foundation/ReplacementFile.h"
#include "net/InputStreamFile.h"
#include "store/Store.h"
#include "store/TrackConversion.h"
#include "store/TrackConverter.h"

namespace emberd {

namespace {

// Uploads move in pieces of this size: read from the connection, accounted and written.
constexpr int kPieceSize = 131072;
// Uploads (or pieces of them) of at least this many bytes have their sums taken alongside.
constexpr long long kHashAlongsideBytes = 262144;
// The hasher's thread takes the bytes of such uploads in runs of this size.
constexpr size_t kHashRunBytes = 1048576;
// A refused upload's bytes are read and dropped in pieces of this size (on the stack).
constexpr int kSkipPieceSize = 16384;
constexpr int kInfoLineSize = 1024;
// The names of an upload's directory are kept up to this many; a larger directory has every
// upload's name removed first without looking.
constexpr size_t kMaxKnownEntries = 8192;

std::string infoFilePath(const char* dir) {
  return std::string(dir) + "/" + Session::kInfoFileName;
}

std::string temporaryIn(const char* dir, const char* what) {
  return std::string(dir) + "/" + Session::kTemporaryPrefix + what;
}

// The temporary of a file upload; a session has at most one open at a time.
constexpr const char* kUploadTemporary = "upload";
// The marker that stands in a session directory while a Session holds it.
constexpr const char* kOpenMarker = "session";
// The name under which a Session tries once how it can name unnamed files.
constexpr const char* kLinkProbe = "link";

bool isTemporary(const char* name) {
  return std::strncmp(name, Session::kTemporaryPrefix, std::strlen(Session::kTemporaryPrefix)) == 0;
}

// Tells this process's open markers from those of a daemon that ended without closing its
// sessions: the pid alone could come again after a restart.
const std::string& processToken() {
  static const std::string token = [] {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::to_string(getpid()) + " " + std::to_string(now.tv_sec) + "." +
           std::to_string(now.tv_nsec) + "\n";
  }();
  return token;
}

// The info file is replaced in one step, so that a crash never leaves half of it.
void writeCounters(const char* dir, int sizeInKBytes, int files, int tracks) {
  ReplacementFile file(infoFilePath(dir).c_str(), temporaryIn(dir, Session::kInfoFileName).c_str());
  if (!file) return;
  std::fprintf(file.get(), "sizeInKBytes=%d\nfiles=%d\ntracks=%d\n", sizeInKBytes, files, tracks);
  if (!file.commit(false)) log.printf(3, "cannot write the info file in %s", dir);
}

// The number of a track entry ("track" followed by digits, anything after them), 0 for any
// other name.
int trackNumber(const char* name) {
  if (std::strncmp(name, "track", 5) != 0 || !std::isdigit(static_cast<unsigned char>(name[5]))) {
    return 0;
  }
  const long number = std::strtol(name + 5, nullptr, 10);
  return number > 0 && number <= INT_MAX ? static_cast<int>(number) : 0;
}

// What a tree of a session directory holds: the kilobytes of its regular files, each rounded
// up, and, inside a data track, how many files it has. Links are not followed.
void countTree(const std::string& path, bool inDataTrack, int& files, long long& kbytes) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return;
  if (S_ISREG(status.st_mode)) {
    kbytes += (status.st_size + 1023) / 1024;
    if (inDataTrack) ++files;
    return;
  }
  if (!S_ISDIR(status.st_mode)) return;
  DirectoryHandle dir = openDirectory(path.c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir.get())) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    countTree(path + "/" + name, inDataTrack, files, kbytes);
  }
}

// A real directory, not a link to one: a track linked to a directory of the export area is
// never filled or walked as a data track, so that no upload reaches through it.
bool isRealDirectory(const char* path) {
  struct stat status;
  return lstat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// Opens a track file for appending; a track that is a link (to a file of the export area)
// is never written through.
FileHandle openTrackForAppending(const char* path) {
  Descriptor fd(open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return nullptr;
  FileHandle file(fdopen(fd.get(), "a"));
  if (file) fd.release();  // the stream owns it now
  return file;
}

// A counter of the info file: a decimal number as "%d" reads it; anything that does not
// parse, or a negative or overlong number, leaves the counter at 0.
int parseCounter(const String& value) {
  const char* text = value.cString();
  char* end = nullptr;
  errno = 0;
  long long number = std::strtoll(text, &end, 10);
  if (end == text || errno != 0 || number < 0 || number > INT_MAX) return 0;
  return static_cast<int>(number);
}

void readCounters(FILE* file, int& files, int& tracks, int& sizeInKBytes) {
  files = tracks = sizeInKBytes = 0;
  char line[kInfoLineSize];
  while (std::fgets(line, sizeof line, file)) {
    String key;
    String value;
    splitConfigLine(line, key, value);
    if (key.equalsIgnoreCase("files")) {
      files = parseCounter(value);
    } else if (key.equalsIgnoreCase("tracks")) {
      tracks = parseCounter(value);
    } else if (key.equalsIgnoreCase("sizeInKBytes")) {
      sizeInKBytes = parseCounter(value);
    }
  }
}

// Sets both times of `path` itself (a link is not followed).
void setTimes(const char* path, std::time_t time) {
  const timespec times[2] = {{time, 0}, {time, 0}};
  utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW);
}

// Sets the permission bits and both times of an open file.
void setModeAndTimes(int fd, int mode, std::time_t time) {
  fchmod(fd, static_cast<mode_t>(mode) & 07777);
  const timespec times[2] = {{time, 0}, {time, 0}};
  futimens(fd, times);
}

void makeParentDirectories(FilePath& path) { makeDirectories(path.getParent().cString()); }

// The upload temporary's name in the session directory.
const std::string& uploadTemporaryName() {
  static const std::string name = std::string(Session::kTemporaryPrefix) + kUploadTemporary;
  return name;
}

// Opens the directory `name` in `parent`, making it (0700 minus the umask, as makeDirectories
// does) when it is missing. A link is not followed.
DirectoryHandle openOrMakeDirectory(int parent, const char* name) {
  DirectoryHandle directory = openDirectoryAt(parent, name);
  if (directory || errno != ENOENT) return directory;
  mkdirat(parent, name, 0700);  // the open tells whether it stands now
  return openDirectoryAt(parent, name);
}

// Whether `name` has a component other than "." (an empty one counts as none): else it stands
// for the directory it is taken in.
bool namesAMember(std::string_view name) {
  for (size_t start = 0; start <= name.size();) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view component = name.substr(start, end - start);
    if (!component.empty() && component != ".") return true;
    start = end + 1;
  }
  return false;
}

// A client's name without its trailing slashes, as FilePath keeps a path.
std::string_view withoutTrailingSlashes(const char* name) {
  std::string_view whole(name);
  while (!whole.empty() && whole.back() == '/') whole.remove_suffix(1);
  return whole;
}

}  // namespace

void skipInput(FILE* input, long long n) {
  char piece[kSkipPieceSize];
  while (n > 0) {
    size_t wanted = n < kSkipPieceSize ? static_cast<size_t>(n) : kSkipPieceSize;
    size_t got = readInputStreamFile(input, piece, wanted);
    if (got == 0) return;
    n -= static_cast<long long>(got);
  }
}

Session::Session(Store& store, QueueClient& handler, const char* name, const char* dir)
    : store_(store), handler_(handler), name_(name), dir_(dir), sums_(dir) {
  if (pathExists(dir_.cString())) {
    readSessionInfo(dir_.cString(), files_, tracks_, sizeInKBytes_);
  } else {
    createInfoFile();
  }
  sessionDir_ = openDirectory(dir_.cString());
  const long longestName = sessionDir_ ? fpathconf(descriptorOf(sessionDir_), _PC_NAME_MAX) : -1;
  if (longestName > 0) longestName_ = static_cast<size_t>(longestName);
  FileHandle marker = openFile(temporaryIn(dir_.cString(), kOpenMarker).c_str(), "we");
  if (marker) std::fputs(processToken().c_str(), marker.get());
}

Session::~Session() {
  try {
    closeAudioTrack();
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    log.write(1, emptyString + "Session::~Session: " + owned->message);
  }
  discardUpload();  // never ended by the client: not whole
  sums_.flush();
  writeInfoFile();
  unlink(temporaryIn(dir_.cString(), kOpenMarker).c_str());
  store_.unregister(*this);
  if (config.removeSessions) {
    try {
      store_.removeSession(name_.cString());
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      log.write(1, emptyString + "Session::~Session: " + owned->message);
    }
  }
}

// ---- Info file ------------------------------------------------------------------------------

bool Session::isSessionDir(const char* path) { return pathExists(infoFilePath(path).c_str()); }

void Session::readSessionInfo(const char* dir, int& files, int& tracks, int& sizeInKBytes) {
  FileHandle file = openFile(infoFilePath(dir).c_str(), "re");
  if (!file) throw new Exception("internal error: Cannot read sessionInfo.");
  readCounters(file.get(), files, tracks, sizeInKBytes);
  log.printf(3, "read previous session: files=%d, tracks=%d, size_KB=%d", files, tracks,
             sizeInKBytes);
}

int Session::readSizeInKBytes(const char* path) {
  FileHandle file = openFile(infoFilePath(path).c_str(), "re");
  if (!file) throw new Exception("internal error: can't read sessionInfo");
  int files, tracks, sizeInKBytes;
  readCounters(file.get(), files, tracks, sizeInKBytes);
  return sizeInKBytes;
}

void Session::getSessionInfo(const Store& store, const char* name, int& files, int& tracks,
                             int& sizeInKBytes) {
  const String path = store.sessionPath(name);
  log.write(3, emptyString + "dir = " + path);
  files = tracks = sizeInKBytes = 0;
  if (pathExists(path.cString())) readSessionInfo(path.cString(), files, tracks, sizeInKBytes);
}

void Session::createInfoFile() {
  makeDirectories(dir_.cString());
  FileHandle file = openFile(infoFilePath(dir_.cString()).c_str(), "we");
  if (!file) throw new Exception("internal error: Cannot create infofile.");
}

void Session::writeInfoFile() { writeCounters(dir_.cString(), sizeInKBytes_, files_, tracks_); }

bool Session::wasLeftOpen(const char* path) {
  FileHandle marker = openFile(temporaryIn(path, kOpenMarker).c_str(), "re");
  if (!marker) return false;
  char text[128] = "";
  const size_t got = std::fread(text, 1, sizeof text - 1, marker.get());
  text[got] = '\0';
  return processToken() != text;
}

void Session::recover(const char* path) {
  int files = 0;
  int tracks = 0;
  long long kbytes = 0;
  std::vector<std::string> leftovers;
  {
    DirectoryHandle dir = openDirectory(path);
    if (!dir) return;
    while (dirent* entry = readdir(dir.get())) {
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      if (std::strcmp(name, kInfoFileName) == 0) continue;
      if (std::strcmp(name, ChecksumManifest::kSumsFileName) == 0) continue;
      if (std::strcmp(name, ChecksumManifest::kManifestFileName) == 0) continue;
      if (isTemporary(name)) {
        if (std::strcmp(name + std::strlen(kTemporaryPrefix), kOpenMarker) != 0) {
          leftovers.push_back(name);
        }
        continue;
      }
      const std::string entryPath = std::string(path) + "/" + name;
      const int number = trackNumber(name);
      if (number > tracks) tracks = number;
      countTree(entryPath, number > 0 && isRealDirectory(entryPath.c_str()), files, kbytes);
    }
  }
  for (const std::string& name : leftovers) removeTree((std::string(path) + "/" + name).c_str());
  const int sizeInKBytes = kbytes > INT_MAX ? INT_MAX : static_cast<int>(kbytes);
  writeCounters(path, sizeInKBytes, files, tracks);
  // The marker goes last: a crash during the recovery leaves the directory to recover again.
  unlink(temporaryIn(path, kOpenMarker).c_str());
  log.printf(3, "recovered session %s: files=%d, tracks=%d, size_KB=%d, %d unfinished removed",
             path, files, tracks, sizeInKBytes, static_cast<int>(leftovers.size()));
}

// ---- Tracks ---------------------------------------------------------------------------------

void Session::newTrack(const char* type, bool noConversion) {
  if (converter_) closeAudioTrack();
  const String kind(type);
  const char* extension = "";
  if (kind.equalsIgnoreCase("image") || kind.equalsIgnoreCase("iso")) {
    extension = ".iso";
  } else if (kind.equalsIgnoreCase("wav")) {
    extension = ".wav";
    if (!noConversion) converter_ = store_.trackConversion().startConverter(TrackConversion::kWAV);
  } else if (kind.equalsIgnoreCase("mp3")) {
    extension = ".wav";
    converter_ = store_.trackConversion().startConverter(TrackConversion::kMP3);
  } else if (kind.equalsIgnoreCase("ogg")) {
    extension = ".wav";
    converter_ = store_.trackConversion().startConverter(TrackConversion::kOgg);
  }
  forgetDirectories();
  ++tracks_;
  char trackName[32];
  std::snprintf(trackName, sizeof trackName, "track%03d%s", tracks_, extension);
  trackPath_.emplace(emptyString + dir_.path() + "/" + trackName);
  currentTrack_ = tracks_;
  trackKBytes_ = 0;
}

// The first file of a session, or the first after an audio or image track, opens a new data
// track; consecutive file operations fill the same one.
void Session::ensureDataTrack() {
  if (trackDir_) return;  // the data track stands: whatever could change that forgets the handle
  if (!trackPath_ || !isRealDirectory(trackPath_->cString())) newTrack("dir", false);
}

void Session::forgetDirectories() {
  uploadDirectoryName_.reset();
  uploadDirectory_.reset();
  trackDir_.reset();
  forgetUploadDirectoryEntries();
  ++treeChanges_;
}

void Session::forgetUploadDirectoryEntries() {
  uploadDirectoryEntries_.clear();
  uploadDirectoryEntriesKnown_ = false;
}

void Session::learnUploadDirectoryEntries() {
  forgetUploadDirectoryEntries();
  DIR* directory = uploadDirectory_ ? uploadDirectory_.get() : trackDir_.get();
  rewinddir(directory);
  while (dirent* entry = readdir(directory)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (uploadDirectoryEntries_.size() >= kMaxKnownEntries) {
      forgetUploadDirectoryEntries();
      return;
    }
    uploadDirectoryEntries_.insert(name);
  }
  uploadDirectoryEntriesKnown_ = true;
}

bool Session::openTrackDirectory() {
  if (trackDir_) return true;
  if (!trackPath_) return false;
  const char* path = trackPath_->cString();
  const char* slash = std::strrchr(path, '/');
  trackDir_ = openOrMakeDirectory(descriptorOf(sessionDir_), slash ? slash + 1 : path);
  return static_cast<bool>(trackDir_);
}

int Session::uploadDirectory() const {
  return uploadDirectory_ ? descriptorOf(uploadDirectory_) : descriptorOf(trackDir_);
}

// Walks `directory` from the track down, one component at a time and never through a link,
// making what is missing.
int Session::openUploadDirectory(std::string_view directory) {
  uploadDirectoryName_.reset();
  uploadDirectory_.reset();
  if (!openTrackDirectory()) return -1;
  DirectoryHandle opened;
  std::string component;
  for (size_t start = 0; start <= directory.size();) {
    size_t end = directory.find('/', start);
    if (end == std::string_view::npos) end = directory.size();
    component.assign(directory.substr(start, end - start));
    start = end + 1;
    if (component.empty() || component == ".") continue;
    DirectoryHandle next = openOrMakeDirectory(
        opened ? descriptorOf(opened) : descriptorOf(trackDir_), component.c_str());
    if (!next) return -1;
    opened = std::move(next);
  }
  uploadDirectory_ = std::move(opened);
  uploadDirectoryName_.emplace(directory);
  learnUploadDirectoryEntries();
  return uploadDirectory();
}

// What stands at the upload's name goes first: a file or link, or a directory with all it
// holds.
void Session::removeUploadTarget(int directory, const std::string& last, const std::string& path) {
  if (unlinkat(directory, last.c_str(), 0) == 0 || errno != EISDIR) return;
  removeTree(path.c_str());
}

// A client name must not reach through a symbolic link (say, one that linkFile placed to a
// directory of the export area): every directory on the way below the track is tested
// without following links. The last component itself may be a link; the operations replace
// or remove it without following it.
void Session::checkLinks(const char* name) const {
  if (!trackPath_ || !isRealDirectory(trackPath_->cString())) return;
  std::string path = trackPath_->cString();
  const char* p = name;
  for (;;) {
    while (*p == '/') ++p;
    const char* end = std::strchr(p, '/');
    if (!end) return;  // the last component
    path.append("/").append(p, end - p);
    struct stat status;
    if (lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
      throw new Exception("file name contains link");
    }
    p = end;
  }
}

FilePath Session::trackMember(const char* name) const {
  return FilePath(emptyString + trackPath_->path() + "/" + name);
}

// The file system would refuse the name at the end, after all the data: a component over its
// longest name, or a path the tools could not open by its name. Tested before the data track
// is chosen (a refused name must not use up a track number), so the path counts the longest
// track name there can be.
void Session::checkNameFits(std::string_view name) const {
  for (size_t start = 0; start <= name.size();) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (end - start > longestName_) throw new Exception("file name too long");
    start = end + 1;
  }
  constexpr size_t kLongestTrackPart = sizeof "/track2147483647/" - 1;
  if (dir_.path().length() + kLongestTrackPart + name.size() >= PATH_MAX) {
    throw new Exception("file name too long");
  }
}

int Session::prepareUpload(const char* name) {
  if (uploadFile_ && !closeUpload(-1, 0)) {
    log.printf(3, "Session::prepareUpload: the open upload is lost: %s", std::strerror(errno));
  }
  const std::string_view whole = withoutTrailingSlashes(name);
  const size_t slash = whole.rfind('/');
  const std::string_view directory =
      slash == std::string_view::npos ? std::string_view() : whole.substr(0, slash);
  const std::string_view last = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
  // A name that stands for the track directory itself must not wipe the track.
  if (last.empty() || last == ".") throw new Exception("cannot open file");
  checkNameFits(name);
  ensureDataTrack();
  // The directory of the last upload was tested when it was opened.
  const bool known = uploadDirectoryName_ && *uploadDirectoryName_ == directory;
  if (!known) checkLinks(name);
  const int parent = known ? uploadDirectory() : openUploadDirectory(directory);
  uploadPath_.assign(trackPath_->cString()).append("/").append(whole);
  uploadLast_.assign(last);
  return parent;
}

void Session::putFileStart(const char* name) { openNamedUpload(name, prepareUpload(name)); }

// The file gets its name only when it is whole (putFileEnd); until then its bytes go to a
// temporary, and its directory must already stand for the rename to succeed.
void Session::openNamedUpload(const char* name, int parent) {
  if (parent >= 0) {
    if (!uploadDirectoryEntriesKnown_ || uploadDirectoryEntries_.erase(uploadLast_) > 0) {
      removeUploadTarget(parent, uploadLast_, uploadPath_);
    }
    uploadFile_.reset(openat(descriptorOf(sessionDir_), uploadTemporaryName().c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  }
  if (!uploadFile_) {
    log.print(3, "Session::putFileStart: fopen");
    throw new Exception("cannot open file");
  }
  beginUpload(name, false);
}

// Only a name known to be new: linking never replaces a name, and what stands at one goes
// only together with the new file's arrival under it (the named temporary's rename). The
// file lies in its own directory from the start, so its name is a link away.
bool Session::openUnnamedUpload(const char* name, int parent) {
  if (parent < 0 || !uploadDirectoryEntriesKnown_ || uploadDirectoryEntries_.count(uploadLast_)) {
    return false;
  }
  if (!unnamedUploadsWork()) return false;
  uploadFile_ = openUnnamedFile(parent, 0666);
  if (!uploadFile_) {
    // A file system that makes no unnamed files is not asked again by this Session.
    if (unnamedFilesRefused(errno)) unnamedLinking_.reset();
    return false;
  }
  beginUpload(name, true);
  return true;
}

bool Session::unnamedUploadsWork() {
  if (!unnamedLinkingTested_) {
    unnamedLinkingTested_ = true;
    const std::string probe = std::string(kTemporaryPrefix) + kLinkProbe;
    unnamedLinking_ = findUnnamedFileLinking(descriptorOf(sessionDir_), probe.c_str());
  }
  return unnamedLinking_.has_value();
}

void Session::beginUpload(const char* name, bool unnamed) {
  uploadUnnamed_ = unnamed;
  uploadName_ = name;
  uploadKBytes_ = 0;
  uploadTreeChanges_ = treeChanges_;
  uploadTrack_ = currentTrack_;
  if (digesting_) uploadDigest_.restart();  // a failed upload's bytes go
  digesting_ = hashUploads_;
}

void Session::putFileContinue(FILE* input, long long length) {
  if (!uploadFile_) {
    skipInput(input, length);
    log.print(3, "Session::putFileContinue: no open file");
    throw new Exception("no open file");
  }
  long long remaining = length;
  try {
    copy2(input, uploadFile_.get(), remaining, uploadKBytes_,
          digesting_ ? &uploadDigest_ : nullptr);
  } catch (Exception*) {
    skipInput(input, remaining);
    discardUpload();  // a file that missed a piece can never be whole
    throw;
  }
}

void Session::putFileEnd(int mode, std::time_t mtime) {
  // A file whose start was refused, or that lost a piece, was never whole: it has no end.
  if (!uploadFile_) throw new Exception("no open file");
  if (!closeUpload(mode, mtime)) {
    throw new Exception(emptyString + "cannot store file: " + std::strerror(errno));
  }
}

bool Session::closeUpload(int mode, std::time_t mtime) {
  if (mode >= 0) setModeAndTimes(uploadFile_.get(), mode, mtime);
  struct stat status {};
  const bool known = fstat(uploadFile_.get(), &status) == 0;
  if (!(uploadUnnamed_ ? linkUnnamedUpload() : renameNamedUpload())) {
    // Say, its directory went away meanwhile (a "remove" of it): the file goes with it.
    const int error = errno;
    log.printf(3, "Session::putFileEnd: rename: %s", std::strerror(error));
    uploadFile_.reset();
    giveBack(uploadKBytes_);
    errno = error;
    return false;
  }
  uploadFile_.reset();
  uploadKBytes_ = 0;
  ++files_;
  if (known) noteUploadSum(status);
  digesting_ = false;
  return true;
}

void Session::noteUploadSum(const struct stat& status) {
  if (digesting_) {
    try {
      sums_.record(uploadTrack_, uploadName_.cString(), status, uploadDigest_.finishHex());
    } catch (Exception* e) {
      // The file is stored all the same; the manifest reads it for its sum.
      std::unique_ptr<Exception> owned(e);
      log.write(3, emptyString + "Session::putFileEnd: " + owned->message);
    }
  } else if (sums_.holdsSums()) {
    sums_.forget(uploadTrack_, uploadName_.cString());
  }
}

bool Session::renameNamedUpload() {
  uploadFile_.reset();
  const int session = descriptorOf(sessionDir_);
  const char* temporary = uploadTemporaryName().c_str();
  // Into the handle of its directory while that is still the one the upload started in;
  // after a change of the tree by the path, as the directory may have been made again.
  const bool held = uploadTreeChanges_ == treeChanges_ && uploadDirectoryName_;
  if (renameUpload(session, temporary, held)) return true;
  const int error = errno;
  unlinkat(session, temporary, 0);
  errno = error;
  return false;
}

// An unnamed upload began and ends within one command: its directory's handle still holds.
bool Session::linkUnnamedUpload() {
  const int fd = uploadFile_.get();
  if (linkUnnamedFile(fd, *unnamedLinking_, uploadDirectory(), uploadLast_.c_str()) == 0) {
    rememberUploadName();
    return true;
  }
  if (errno != EEXIST) return false;
  // A name made behind this Session's back: the file takes its place as a named temporary
  // does, whole.
  const int session = descriptorOf(sessionDir_);
  const char* temporary = uploadTemporaryName().c_str();
  unlinkat(session, temporary, 0);
  if (linkUnnamedFile(fd, *unnamedLinking_, session, temporary) != 0) return false;
  if (renameUpload(session, temporary, true)) return true;
  const int error = errno;
  unlinkat(session, temporary, 0);
  errno = error;
  return false;
}

bool Session::renameUpload(int session, const char* temporary, bool held) {
  if (!held) return renameat(session, temporary, AT_FDCWD, uploadPath_.c_str()) == 0;
  const int directory = uploadDirectory();
  if (renameat(session, temporary, directory, uploadLast_.c_str()) != 0) {
    // A directory where none was known (made behind this Session's back) goes as it would
    // have gone at the start.
    if (errno != EISDIR && errno != ENOTEMPTY && errno != EEXIST) return false;
    removeTree(uploadPath_.c_str());
    if (renameat(session, temporary, directory, uploadLast_.c_str()) != 0) return false;
  }
  rememberUploadName();
  return true;
}

void Session::rememberUploadName() {
  if (uploadDirectoryEntriesKnown_) uploadDirectoryEntries_.insert(uploadLast_);
  if (uploadDirectoryEntries_.size() > kMaxKnownEntries) forgetUploadDirectoryEntries();
}

void Session::discardUpload() {
  if (digesting_) uploadDigest_.restart();
  digesting_ = false;
  if (!uploadFile_) return;
  uploadFile_.reset();  // an unnamed file goes with its descriptor
  if (!uploadUnnamed_) unlinkat(descriptorOf(sessionDir_), uploadTemporaryName().c_str(), 0);
  giveBack(uploadKBytes_);
}

void Session::putFile(FILE* input, const char* name, long long length, int mode,
                      std::time_t mtime) {
  try {
    const int parent = prepareUpload(name);
    if (!openUnnamedUpload(name, parent)) openNamedUpload(name, parent);
  } catch (Exception*) {
    skipInput(input, length);
    throw;
  }
  putFileContinue(input, length);  // a failure discards the file
  putFileEnd(mode, mtime);
}

void Session::mkdir(const char* name, std::time_t mtime) {
  checkNameFits(name);
  forgetUploadDirectoryEntries();  // it may add a name to the upload's directory
  ensureDataTrack();
  checkLinks(name);
  FilePath path = trackMember(name);
  if (!makeDirectories(path.cString())) {
    throw new Exception(emptyString + "cannot create directory: " + std::strerror(errno));
  }
  setTimes(path.cString(), mtime);
}

void Session::remove(const char* name) {
  // A name of the track itself ("", ".", "/", "./.") would empty the whole track.
  if (!namesAMember(name)) throw new Exception("invalid file name");
  forgetDirectories();
  ensureDataTrack();
  checkLinks(name);
  FilePath path = trackMember(name);
  makeParentDirectories(path);
  removeTree(path.cString());
  if (sums_.holdsSums()) sums_.forget(currentTrack_, name);
}

void Session::linkFile(const char* target, const char* name) {
  checkNameFits(name);
  forgetDirectories();
  ensureDataTrack();
  checkLinks(name);
  FilePath path = trackMember(name);
  makeParentDirectories(path);
  if (symlink(target, path.cString()) != 0) {
    const int error = errno;
    log.printf(3, "Session::linkFile: symlink failed: %s", std::strerror(error));
    throw new Exception(emptyString + "cannot link file: " + std::strerror(error));
  }
  if (sums_.holdsSums()) sums_.forget(currentTrack_, name);
}

void Session::linkTrack(const char* target, const char* type) {
  const String kind(type);
  const bool wav = kind.equalsIgnoreCase("wav");
  const bool cdFormat = wav && store_.trackConversion().isCDFormatWAV(target);
  const bool convert =
      (wav && !cdFormat) || kind.equalsIgnoreCase("mp3") || kind.equalsIgnoreCase("ogg");
  if (!convert) {
    newTrack(type, true);
    if (symlink(target, trackPath_->cString()) != 0) {
      log.printf(3, "Session::linkTrack: symlink failed: %s", std::strerror(errno));
    }
    return;
  }
  FileHandle source = openFile(target, "re");
  if (!source) throw new Exception(emptyString + "Cannot open track " + target + " on the server");
  newTrack(type, false);
  struct stat status;
  const long long size = fstat(fileno(source.get()), &status) == 0 ? status.st_size : 0;
  storeTrack(source.get(), size);
}

void Session::storeTrack(FILE* input, long long length) {
  FileHandle output = openTrackTemporary();
  if (!output) {
    skipInput(input, length);
    throw new Exception("cannot store track");
  }
  if (converter_) {
    try {
      storeConverted(input, length, output.get());
    } catch (Exception*) {
      discardTrack();
      throw;
    }
    return;  // the track is whole when its conversion has finished (closeAudioTrack)
  }
  long long remaining = length;
  try {
    copy2(input, fileno(output.get()), remaining, trackKBytes_, nullptr);
  } catch (Exception*) {
    skipInput(input, remaining);
    discardTrack();
    throw;
  }
  output.reset();
  commitTrack();
}

std::string Session::temporaryPath(const char* what) const {
  return temporaryIn(dir_.cString(), what);
}

std::string Session::trackTemporaryPath() const {
  const char* path = trackPath_->cString();
  const char* slash = std::strrchr(path, '/');
  return temporaryPath(slash ? slash + 1 : path);
}

// The bytes of a track go to its temporary. A track without conversion that is continued
// ("putTrack continue") goes back under its temporary name until its new bytes are in; a
// track that is a link (to a file of the export area) is never written through.
FileHandle Session::openTrackTemporary() {
  if (!trackPath_) return nullptr;
  const std::string temporary = trackTemporaryPath();
  struct stat status;
  if (lstat(trackPath_->cString(), &status) == 0) {
    if (converter_ || !S_ISREG(status.st_mode)) return nullptr;
    if (std::rename(trackPath_->cString(), temporary.c_str()) != 0) return nullptr;
  }
  return openTrackForAppending(temporary.c_str());
}

void Session::commitTrack() {
  if (std::rename(trackTemporaryPath().c_str(), trackPath_->cString()) != 0) {
    log.printf(3, "Session::commitTrack: rename: %s", std::strerror(errno));
    discardTrack();
  }
}

// A failed track goes as a whole, with all its kilobytes, and its number is free again, so
// that the tracks after it leave no gap in the walk. Further pieces for it are refused.
void Session::discardTrack() {
  converter_.reset();
  if (trackPath_) unlink(trackTemporaryPath().c_str());
  giveBack(trackKBytes_);
  if (tracks_ == currentTrack_) --tracks_;
  currentTrack_ = tracks_;
  trackPath_.reset();
  forgetDirectories();
}

void Session::giveBack(int& counted) {
  sizeInKBytes_ -= counted;
  if (sizeInKBytes_ < 0) sizeInKBytes_ = 0;
  store_.giveBackKBytes(counted);
  counted = 0;
}

// Pipes one piece of an audio upload through the converter. After an error the converter is
// still pumped, without storing, until it wants no more: it reads the rest of the announced
// bytes, which keeps the client connection in step.
void Session::storeConverted(FILE* input, long long length, FILE* output) {
  converter_->addInput(input, length);
  try {
    appendConverterOutput(*converter_, output);
  } catch (Exception*) {
    try {
      const char* block;
      while (converter_->nextBlock(&block) > 0) {
      }
    } catch (Exception* later) {
      std::unique_ptr<Exception> owned(later);
    }
    throw;
  }
}

void Session::appendConverterOutput(TrackConverter& converter, FILE* output) {
  const char* block;
  int length;
  while ((length = converter.nextBlock(&block)) > 0) copy(block, length, output, trackKBytes_);
}

void Session::closeAudioTrack() {
  log.debug("audioToWAV", "Session::closeAudioTrack()");
  if (!converter_) {
    log.debug("audioToWAV", "Session::closeAudioTrack(): audioToWAV == NULL");
    return;
  }
  // The converter goes away however the track ends.
  const std::unique_ptr<TrackConverter> converter = std::move(converter_);
  converter->inputDone();
  FileHandle track = openFile(trackTemporaryPath().c_str(), "r+e");
  if (track) {
    try {
      std::fseek(track.get(), 0, SEEK_END);
      appendConverterOutput(*converter, track.get());
      converter->writeHeader(track.get());
    } catch (Exception*) {
      discardTrack();
      throw;
    }
    if (std::fclose(track.release()) != 0) {
      discardTrack();
      throw new Exception("cannot store track");
    }
    commitTrack();
  }
  log.debug("audioToWAV", "Session::closeAudioTrack() end");
}

void Session::refuseUnfinishedUploads() const {
  if (uploadFile_) {
    throw new Exception(emptyString + "session holds an unfinished upload: " + uploadName_);
  }
  // Temporaries of this Session's own making other than the upload: the marker, and the track
  // that is still converting.
  const std::string marker = std::string(kTemporaryPrefix) + kOpenMarker;
  const std::string converting = converter_ ? trackTemporaryPath() : "";
  DirectoryHandle dir = openDirectory(dir_.cString());
  if (!dir) return;
  while (dirent* entry = readdir(dir.get())) {
    const char* name = entry->d_name;
    if (!isTemporary(name) || marker == name) continue;
    if (converter_ && converting == std::string(dir_.cString()) + "/" + name) continue;
    throw new Exception(emptyString + "session holds an unfinished upload: " +
                        (name + std::strlen(kTemporaryPrefix)));
  }
}

// The first track is found without the track walk, which would move the session's current
// track: a refused burn leaves the session as it was.
std::string Session::writeManifest() {
  std::string first;
  {
    DirectoryHandle dir = openDirectory(dir_.cString());
    while (dirent* entry = dir ? readdir(dir.get()) : nullptr) {
      if (trackNumber(entry->d_name) == 1)
        first = std::string(dir_.cString()) + "/" + entry->d_name;
    }
  }
  if (first.empty() || !isRealDirectory(first.c_str())) return "";
  return sums_.write(1, first);
}

const FilePath* Session::firstStoredTrack() {
  if (converter_) closeAudioTrack();
  currentTrack_ = 0;
  return nextStoredTrack();
}

const FilePath* Session::nextStoredTrack() {
  DirectoryHandle dir = openDirectory(dir_.cString());
  if (!dir) return nullptr;
  const int wanted = currentTrack_ + 1;
  while (dirent* entry = readdir(dir.get())) {
    const char* name = entry->d_name;
    if (std::strncmp(name, "track", 5) != 0 || !std::isdigit(static_cast<unsigned char>(name[5]))) {
      continue;
    }
    if (std::strtol(name + 5, nullptr, 10) != wanted) continue;
    std::string path = std::string(dir_.cString()) + "/" + name;
    if (!pathExists(path.c_str())) continue;
    forgetDirectories();
    trackPath_.emplace(path.c_str());
    currentTrack_ = wanted;
    return &*trackPath_;
  }
  return nullptr;
}

// ---- Data path --------------------------------------------------------------------------------

void Session::checkSizeLimit(long long bytes) const {
  long long limit = static_cast<long long>(config.maxMBytesPerSession) * 1024;
  if (ownLimitMB_ > 0) limit = std::min(limit, static_cast<long long>(ownLimitMB_) * 1024);
  const long long kbytes = bytes / 1024 + (bytes % 1024 != 0);  // no overflow for any count
  if (sizeInKBytes_ + kbytes > limit) throw new Exception("session to big");
}

void Session::copy(const char* data, int length, FILE* output, int& counted) {
  checkSizeLimit(length);
  const int fd = output ? fileno(output) : -1;
  if (fd == -1) throw new Exception("Session::copy: fd == -1");
  sizeInKBytes_ += (length + 1023) / 1024;
  counted += (length + 1023) / 1024;
  store_.write(data, length, fd);
}

void Session::copy2(FILE* input, int fd, long long& remaining, int& counted, Sha256* digest) {
  checkSizeLimit(remaining);
  if (fd == -1) throw new Exception("Session::copy2: fd == -1");
  // The sum is taken while the piece is at hand: the spool is never read for it. Large
  // uploads are summed by the hasher's thread, a run of pieces while the next run is copied,
  // in turns between the two halves of the buffer (a run as long as a half, so that the
  // threads meet seldom).
  const bool alongside = digest != nullptr && remaining >= kHashAlongsideBytes;
  if (alongside && !hasher_) hasher_ = std::make_unique<PieceHasher>();
  // Kept for the Session's life: a fresh buffer this large would be mapped and unmapped for
  // every file.
  const size_t buffer = alongside ? 2 * kHashRunBytes : kPieceSize;
  if (piece_.size() < buffer) piece_.resize(buffer);
  char* run = piece_.data();
  size_t runLength = 0;
  try {
    while (remaining > 0) {
      char* piece = run + runLength;
      size_t wanted = remaining < kPieceSize ? static_cast<size_t>(remaining) : kPieceSize;
      size_t got = readInputStreamFile(input, piece, wanted);
      remaining -= static_cast<long long>(got);
      if (got == 0) throw new Exception("unexpected end of inStream");
      sizeInKBytes_ += static_cast<int>((got + 1023) / 1024);
      counted += static_cast<int>((got + 1023) / 1024);
      if (alongside) {
        runLength += got;
        if (runLength + kPieceSize > kHashRunBytes || remaining == 0) {
          hasher_->hand(*digest, run, runLength);
          run = run == piece_.data() ? piece_.data() + kHashRunBytes : piece_.data();
          runLength = 0;
        }
      } else if (digest) {
        digest->update(piece, got);
      }
      store_.write(piece, static_cast<int>(got), fd);
    }
  } catch (Exception*) {
    if (alongside) hasher_->wait();  // the buffer must not change under it
    throw;
  }
  if (alongside && !hasher_->wait()) throw new Exception("cannot compute checksum");
}

}  // namespace emberd
