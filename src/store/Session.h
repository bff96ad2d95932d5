// Session: one client's open project in the spool, its tracks, its info file and the upload in
// progress.
#pragma once

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "foundation/Descriptor.h"
#include "foundation/DirectoryHandle.h"
#include "foundation/FileHandle.h"
#include "foundation/FilePath.h"
#include "foundation/String.h"
#include "foundation/UnnamedFile.h"
#include "store/ChecksumManifest.h"
#include "store/PieceHasher.h"
#include "store/Sha256.h"

namespace emberd {

class QueueClient;
class Store;
class TrackConverter;

/// The open project of one client: a directory in the spool holding the tracks of one disc
/// ("track001" a data directory, "track002.wav" an audio track, "track003.iso" an image),
/// the info file "Emberd.info" with the lifetime counters, and the upload in progress. Every
/// byte that reaches the directory passes the session's size limit (maxMBytesPerSession) and
/// is written through the Store, which accounts for the spool space.
///
/// Uploads are whole or absent: a file or track is written under a temporary name in the
/// session directory (beside the tracks, where no client name can reach) and gets its real
/// name only once its last byte is in; a failed upload leaves nothing under the real name and
/// gives its kilobytes back. A file that arrives in one command (putFile) under a new name is
/// written without any name (an unnamed file in its directory) where the file system allows
/// that, and linked under its name at the end. While a Session holds its directory, an open marker
/// stands in it, so that a directory a crashed daemon left open is recognised and recovered at
/// start.
class Session {
 public:
  static constexpr const char* kInfoFileName = "Emberd.info";
  /// Names in the session directory that are the daemon's own work in progress: they start
  /// with a dot, never with "track", so no track walk or client name meets them.
  static constexpr const char* kTemporaryPrefix = ".unfinished-";

  /// Reopens the session in `dir` (reading its info file) or, when `dir` does not exist,
  /// creates it with an empty info file. Throws "internal error: Cannot read sessionInfo." or
  /// "internal error: Cannot create infofile.".
  Session(Store& store, QueueClient& handler, const char* name, const char* dir);
  /// Completes an open audio track, closes an open upload, writes the info file and leaves
  /// the Store (deleting the directory when removeSessions is on).
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  QueueClient& handler() const { return handler_; }
  const String& name() const { return name_; }
  const FilePath& dir() const { return dir_; }
  int files() const { return files_; }
  int tracks() const { return tracks_; }
  int sizeInKBytes() const { return sizeInKBytes_; }
  /// A limit of the session's own in MB below maxMBytesPerSession (an account's); 0: none.
  /// Passing it is refused as passing maxMBytesPerSession is.
  void setOwnLimitMB(int megabytes) { ownLimitMB_ = megabytes; }

  // Track building. Names come from the client, already checked for "/../".

  /// Starts the next track: "dir", "image"/"iso", "wav", "mp3", "ogg" (any other type gives a
  /// name without extension). Audio types start their converter unless `noConversion`.
  void newTrack(const char* type, bool noConversion);
  void putFileStart(const char* name);
  /// Moves `length` bytes from `input` into the open upload; discards them on error.
  void putFileContinue(FILE* input, long long length);
  /// Closes the upload and gives it its real name; with `mode` >= 0 sets its permission bits
  /// and both times to `mtime` first. Throws "no open file" when no upload is open (its start
  /// was refused, or it lost a piece), and "cannot store file: " + the reason when the name
  /// cannot be given (the file is gone then).
  void putFileEnd(int mode, std::time_t mtime);
  void putFile(FILE* input, const char* name, long long length, int mode, std::time_t mtime);
  void mkdir(const char* name, std::time_t mtime);
  void remove(const char* name);
  /// Places a symbolic link to `target` (a file of the export area) at `name`.
  void linkFile(const char* target, const char* name);
  /// Makes an audio or image track from a file on the server: linked when it can go on the
  /// disc as it is, converted otherwise.
  void linkTrack(const char* target, const char* type);
  /// Stores `length` bytes from `input` into the current track, through the converter if any.
  void storeTrack(FILE* input, long long length);
  /// Finishes the converter of the current audio track, completes its WAV header and gives
  /// the track its real name.
  void closeAudioTrack();
  /// Throws "session holds an unfinished upload: " + the name, while a file upload is open or
  /// a temporary of one is left in the directory; a burn must not write part of a file. An
  /// audio track still converting does not count: the track walk completes it.
  void refuseUnfinishedUploads() const;

  // Checksum manifests.

  /// Whether the files uploaded from now on have their SHA-256 sums taken as they arrive
  /// (the connection's job asks for a checksum manifest).
  void setHashUploads(bool on) { hashUploads_ = on; }
  /// Writes the checksum manifest of the session's first track, when that is a data track,
  /// into the session directory and returns its path; empty for an audio or image session.
  /// Throws as ChecksumManifest::write does.
  std::string writeManifest();

  // Walking the tracks in number order for writing; null after the last one.
  const FilePath* firstStoredTrack();
  const FilePath* nextStoredTrack();

  // Queries on session directories without an open session.

  /// True when `path` holds an info file.
  static bool isSessionDir(const char* path);
  /// The recorded size of a session directory; throws "internal error: can't read
  /// sessionInfo" when its info file cannot be opened.
  static int readSizeInKBytes(const char* path);
  /// The counters of the named session; all 0 when its directory does not exist.
  static void getSessionInfo(const Store& store, const char* name, int& files, int& tracks,
                             int& sizeInKBytes);
  /// Reads the counters of the info file in `dir`.
  static void readSessionInfo(const char* dir, int& files, int& tracks, int& sizeInKBytes);
  /// True when `path` was left open by a process that ended without closing it (a crash):
  /// its open marker is there and is not this process's.
  static bool wasLeftOpen(const char* path);
  /// Brings a session directory that was left open back to a state that can be burnt:
  /// removes the leftover temporaries and the marker, and writes an info file that counts
  /// what the directory holds (regular files of the data tracks, the highest track number,
  /// the kilobytes of every stored file, a part of a KB counting as one).
  static void recover(const char* path);

 private:
  void createInfoFile();
  void writeInfoFile();
  void ensureDataTrack();
  void checkLinks(const char* name) const;
  /// Throws "file name too long" when a component of `name` is longer than the file system
  /// holds, or a track's path with it may not be shorter than PATH_MAX.
  void checkNameFits(std::string_view name) const;
  FilePath trackMember(const char* name) const;
  /// Forgets the directory handles below the session directory: the track or the tree in it
  /// changes, or a link may stand where a directory stood.
  void forgetDirectories();
  bool openTrackDirectory();
  /// The descriptor of the directory `directory` (relative to the track) that an upload goes
  /// into, made when missing and kept for the next upload; -1 when it cannot be had.
  int openUploadDirectory(std::string_view directory);
  int uploadDirectory() const;
  /// Reads the names in the upload's directory, if it holds no more than a few thousand.
  void learnUploadDirectoryEntries();
  void forgetUploadDirectoryEntries();
  /// Everything of putFileStart but the opening of the file: the data track, the tests of the
  /// name, the upload's directory and names; the directory's descriptor, -1 when it cannot be
  /// had.
  int prepareUpload(const char* name);
  /// Opens the named temporary of the upload, after removing what stands at its name.
  void openNamedUpload(const char* name, int parent);
  /// Opens an unnamed file for an upload in one command when its name is known to be new and
  /// the file system and the process allow such files; false when the upload is to take the
  /// named temporary instead.
  bool openUnnamedUpload(const char* name, int parent);
  bool unnamedUploadsWork();
  void beginUpload(const char* name, bool unnamed);
  /// Gives the open upload its name (after its mode and times, for `mode` >= 0) and counts it;
  /// false, errno set and the file gone, when the name cannot be given.
  bool closeUpload(int mode, std::time_t mtime);
  bool renameNamedUpload();
  bool linkUnnamedUpload();
  void removeUploadTarget(int directory, const std::string& last, const std::string& path);
  bool renameUpload(int session, const char* temporary, bool held);
  void rememberUploadName();
  void storeConverted(FILE* input, long long length, FILE* output);
  void appendConverterOutput(TrackConverter& converter, FILE* output);
  void copy(const char* data, int length, FILE* output, int& counted);
  void copy2(FILE* input, int fd, long long& remaining, int& counted, Sha256* digest);
  /// Notes the sum of the upload that got its name (or, without one, drops an earlier sum of
  /// that name); `status` is the file's.
  void noteUploadSum(const struct stat& status);
  void checkSizeLimit(long long bytes) const;
  std::string temporaryPath(const char* what) const;
  std::string trackTemporaryPath() const;
  FileHandle openTrackTemporary();
  void commitTrack();
  void discardUpload();
  void discardTrack();
  void giveBack(int& counted);

  Store& store_;
  QueueClient& handler_;
  String name_;
  FilePath dir_;
  // Held while the Session lives: temporaries are made, and uploads put in place, relative to
  // these handles instead of walking the whole spool path for every file.
  DirectoryHandle sessionDir_;
  DirectoryHandle trackDir_;  // the current data track, once an upload opened it
  // The track-relative directory of the last upload and its handle (empty when it is the track
  // itself): a run of files into one directory tests and opens its path once. Only this
  // Session changes its tree, and whatever could remove a directory or put a link in one
  // forgets the handles (forgetDirectories).
  std::optional<std::string> uploadDirectoryName_;
  DirectoryHandle uploadDirectory_;
  // The names in that directory when they are known (it was read when opened, and only this
  // Session's uploads changed it since): a name not among them needs no removal first.
  std::unordered_set<std::string> uploadDirectoryEntries_;
  bool uploadDirectoryEntriesKnown_ = false;
  int treeChanges_ = 0;  // counts forgetDirectories()
  Descriptor uploadFile_;
  bool uploadUnnamed_ = false;  // the open upload is an unnamed file in its directory
  // How this Session names unnamed uploads, found at its first one-shot upload; none when the
  // file system or the process allows no unnamed files.
  bool unnamedLinkingTested_ = false;
  std::optional<UnnamedFileLinking> unnamedLinking_;
  std::string uploadPath_;     // the open upload's real name, as a path
  std::string uploadLast_;     // its last component, in its directory's handle
  int uploadTreeChanges_ = 0;  // treeChanges_ when it started
  String uploadName_;          // the client's name of the open upload, for the refusal of a burn
  int uploadKBytes_ = 0;       // counted for the open upload, given back when it fails
  int trackKBytes_ = 0;        // counted for the current stored track, likewise
  size_t longestName_ = NAME_MAX;  // of a component, on the spool's file system
  std::optional<FilePath> trackPath_;
  int currentTrack_ = 0;
  int files_ = 0;
  int tracks_ = 0;
  int sizeInKBytes_ = 0;
  int ownLimitMB_ = 0;
  std::unique_ptr<TrackConverter> converter_;
  std::vector<char> piece_;  // the piece buffer of copy2
  ChecksumManifest sums_;
  bool hashUploads_ = false;
  Sha256 uploadDigest_;                  // of the open upload, while sums are taken
  bool digesting_ = false;               // the open upload's bytes go through uploadDigest_
  std::unique_ptr<PieceHasher> hasher_;  // for large pieces, made at the first
  int uploadTrack_ = 0;                  // the data track the open upload goes into
};

/// Reads and discards up to `n` bytes of `input` in pieces of at most 16384 bytes, stopping
/// early at the end of the stream; keeps the client protocol in step after a refused upload.
void skipInput(FILE* input, long long n);

}  // namespace emberd
