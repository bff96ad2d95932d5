#include "store/Session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/Config.h"
#include "config/ConfigText.h"
#include "foundation/Descriptor.h"
#include "foundation/DirectoryHandle.h"
#include "foundation/Exception.h"
#include "foundation/FileHandle.h"
#include "foundation/Log.h"
#include "store/Store.h"
#include "store/TrackConversion.h"
#include "store/TrackConverter.h"

namespace emberd {

namespace {

constexpr int kPieceSize = 16384;
constexpr int kInfoLineSize = 1024;

std::string infoFilePath(const char* dir) {
  return std::string(dir) + "/" + Session::kInfoFileName;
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

void makeParentDirectories(FilePath& path) { makeDirectories(path.getParent().cString()); }

}  // namespace

void skipInput(FILE* input, long long n) {
  char piece[kPieceSize];
  while (n > 0) {
    size_t wanted = n < kPieceSize ? static_cast<size_t>(n) : kPieceSize;
    size_t got = std::fread(piece, 1, wanted, input);
    if (got == 0) return;
    n -= static_cast<long long>(got);
  }
}

Session::Session(Store& store, QueueClient& handler, const char* name, const char* dir)
    : store_(store), handler_(handler), name_(name), dir_(dir) {
  if (pathExists(dir_.cString())) {
    readSessionInfo(dir_.cString(), files_, tracks_, sizeInKBytes_);
  } else {
    createInfoFile();
  }
}

Session::~Session() {
  try {
    closeAudioTrack();
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    log.write(1, emptyString + "Session::~Session: " + owned->message);
  }
  putFileEnd(-1, 0);
  writeInfoFile();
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

void Session::writeInfoFile() {
  FileHandle file = openFile(infoFilePath(dir_.cString()).c_str(), "we");
  if (!file) return;
  std::fprintf(file.get(), "sizeInKBytes=%d\nfiles=%d\ntracks=%d\n", sizeInKBytes_, files_,
               tracks_);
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
  ++tracks_;
  char trackName[32];
  std::snprintf(trackName, sizeof trackName, "track%03d%s", tracks_, extension);
  trackPath_.emplace(emptyString + dir_.path() + "/" + trackName);
  currentTrack_ = tracks_;
}

// The first file of a session, or the first after an audio or image track, opens a new data
// track; consecutive file operations fill the same one.
void Session::ensureDataTrack() {
  if (!trackPath_ || !isRealDirectory(trackPath_->cString())) newTrack("dir", false);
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

void Session::putFileStart(const char* name) {
  if (uploadFile_) putFileEnd(-1, 0);
  ensureDataTrack();
  checkLinks(name);
  FilePath path = trackMember(name);
  // A name that stands for the track directory itself must not wipe the track.
  if (path.path().equals(trackPath_->path().cString()) || path.path().endsWith("/.")) {
    throw new Exception("cannot open file");
  }
  makeParentDirectories(path);
  removeTree(path.cString());
  uploadFile_ = openFile(path.cString(), "we");
  if (!uploadFile_) {
    log.print(3, "Session::putFileStart: fopen");
    throw new Exception("cannot open file");
  }
  uploadPath_.emplace(path);
  ++files_;
}

void Session::putFileContinue(FILE* input, long long length) {
  if (!uploadFile_) {
    skipInput(input, length);
    log.print(3, "Session::putFileContinue: no open file");
    throw new Exception("no open file");
  }
  long long remaining = length;
  try {
    copy2(input, uploadFile_.get(), remaining);
  } catch (Exception*) {
    skipInput(input, remaining);
    throw;
  }
}

void Session::putFileEnd(int mode, std::time_t mtime) {
  if (!uploadFile_) return;
  uploadFile_.reset();
  if (mode >= 0) {
    chmod(uploadPath_->cString(), static_cast<mode_t>(mode) & 07777);
    setTimes(uploadPath_->cString(), mtime);
  }
}

void Session::putFile(FILE* input, const char* name, long long length, int mode,
                      std::time_t mtime) {
  try {
    putFileStart(name);
  } catch (Exception*) {
    skipInput(input, length);
    throw;
  }
  try {
    putFileContinue(input, length);
  } catch (Exception*) {
    putFileEnd(mode, mtime);
    throw;
  }
  putFileEnd(mode, mtime);
}

void Session::mkdir(const char* name, std::time_t mtime) {
  ensureDataTrack();
  checkLinks(name);
  FilePath path = trackMember(name);
  makeDirectories(path.cString());
  setTimes(path.cString(), mtime);
}

void Session::remove(const char* name) {
  ensureDataTrack();
  checkLinks(name);
  FilePath path = trackMember(name);
  makeParentDirectories(path);
  removeTree(path.cString());
}

void Session::linkFile(const char* target, const char* name) {
  ensureDataTrack();
  checkLinks(name);
  FilePath path = trackMember(name);
  makeParentDirectories(path);
  if (symlink(target, path.cString()) != 0) {
    log.printf(3, "Session::linkFile: symlink failed: %s", std::strerror(errno));
  }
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
  FileHandle output = trackPath_ ? openTrackForAppending(trackPath_->cString()) : nullptr;
  if (!output) {
    skipInput(input, length);
    throw new Exception("cannot store track");
  }
  if (converter_) {
    storeConverted(input, length, output.get());
    return;
  }
  long long remaining = length;
  try {
    copy2(input, output.get(), remaining);
  } catch (Exception*) {
    skipInput(input, remaining);
    throw;
  }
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
  while ((length = converter.nextBlock(&block)) > 0) copy(block, length, output);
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
  FileHandle track = openFile(trackPath_->cString(), "r+e");
  if (track) {
    std::fseek(track.get(), 0, SEEK_END);
    appendConverterOutput(*converter, track.get());
    converter->writeHeader(track.get());
  }
  log.debug("audioToWAV", "Session::closeAudioTrack() end");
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
    trackPath_.emplace(path.c_str());
    currentTrack_ = wanted;
    return &*trackPath_;
  }
  return nullptr;
}

// ---- Data path --------------------------------------------------------------------------------

void Session::checkSizeLimit(long long bytes) const {
  const long long limit = static_cast<long long>(config.maxMBytesPerSession) * 1024;
  if (sizeInKBytes_ + (bytes + 1023) / 1024 > limit) throw new Exception("session to big");
}

void Session::copy(const char* data, int length, FILE* output) {
  checkSizeLimit(length);
  const int fd = output ? fileno(output) : -1;
  if (fd == -1) throw new Exception("Session::copy: fd == -1");
  sizeInKBytes_ += (length + 1023) / 1024;
  store_.write(data, length, fd);
}

void Session::copy2(FILE* input, FILE* output, long long& remaining) {
  checkSizeLimit(remaining);
  const int fd = output ? fileno(output) : -1;
  if (fd == -1) throw new Exception("Session::copy2: fd == -1");
  char piece[kPieceSize];
  while (remaining > 0) {
    size_t wanted = remaining < kPieceSize ? static_cast<size_t>(remaining) : kPieceSize;
    size_t got = std::fread(piece, 1, wanted, input);
    remaining -= static_cast<long long>(got);
    if (got == 0) throw new Exception("unexpected end of inStream");
    sizeInKBytes_ += static_cast<int>((got + 1023) / 1024);
    store_.write(piece, static_cast<int>(got), fd);
  }
}

}  // namespace emberd
