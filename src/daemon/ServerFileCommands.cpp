// The commands that fill the open session: uploads of files and tracks, directories, removals,
// links to files of the export area, and the listing of the export area. Names from the client
// never leave the session (checkFileName here, the session's own link check below its tracks),
// and the bytes an upload announces are always consumed, also when the command is refused, so
// that the next command line is read at the right place.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "config/Config.h"
#include "daemon/EncodeName.h"
#include "daemon/NumberArguments.h"
#include "daemon/Server.h"
#include "foundation/DirectoryHandle.h"
#include "foundation/Exception.h"
#include "foundation/FilePath.h"
#include "store/Session.h"
#include "writing/MP3Info.h"
#include "writing/OggInfo.h"
#include "writing/WAVInfo.h"

namespace emberd {

namespace {

constexpr const char* kTrackTypes[] = {"image", "iso", "wav", "mp3", "ogg"};
constexpr const char* kAudioTrackTypes[] = {"wav", "mp3", "ogg"};

/// A decimal argument ("%d"); "error in command" when it is not one.
int decimalNumber(const CommandLine& command, int index) {
  std::optional<long long> number = decimalArgument(command, index);
  if (!number) throw new Exception("error in command");
  return static_cast<int>(*number);
}

/// An octal mode argument ("%o"); "error in command" when it is not one.
int modeNumber(const CommandLine& command, int index) {
  std::optional<int> mode = modeArgument(command, index);
  if (!mode) throw new Exception("error in command");
  return *mode;
}

/// The byte count an upload announces; a count that is not a plain decimal number from 0 up
/// gives "error in command" (nothing can be discarded then).
long long uploadLength(const CommandLine& command, int index) {
  std::optional<long long> length = uploadLengthArgument(command, index);
  if (!length) throw new Exception("error in command");
  return *length;
}

/// Runs the checks of an upload before its data is read; when one fails, the announced bytes
/// are discarded before the error goes on to the client.
template <class Checks>
void checkBeforeData(FILE* input, long long length, Checks&& checks) {
  try {
    checks();
  } catch (Exception* e) {
    skipInput(input, length);
    throw e;
  }
}

/// exportDir + "/" + the client's path, normalised.
FilePath exportPath(const char* path) {
  const char* exportDir = config.exportDir != nullptr ? config.exportDir->cString() : "";
  return FilePath(emptyString + exportDir + "/" + path);
}

/// The export file at `path`; throws `prefix` + path + " does not exist on the server".
FilePath existingExportFile(const char* path, const char* prefix) {
  FilePath source = exportPath(path);
  struct stat status;
  if (stat(source.cString(), &status) != 0) {
    throw new Exception(emptyString + prefix + path + " does not exist on the server");
  }
  return source;
}

void checkTrackType(const char* type) {
  if (!isOneOf(type, kTrackTypes)) throw new Exception("unsupported track type");
}

bool endsWith(const std::string& name, const char* lower, const char* upper) {
  for (const char* suffix : {lower, upper}) {
    size_t length = strlen(suffix);
    if (name.size() >= length && name.compare(name.size() - length, length, suffix) == 0) {
      return true;
    }
  }
  return false;
}

long long wholeSeconds(long long amount, long long perSecond) {
  return perSecond > 0 ? amount / perSecond : 0;
}

/// " MP3 n", " OGG n" or " WAV n" with the playing time of an audio file in whole seconds;
/// empty for other files and for files whose header cannot be read.
std::string audioText(const std::string& name, const char* path) {
  char text[64] = "";
  try {
    if (endsWith(name, ".mp3", ".MP3")) {
      MP3Info info(path);
      snprintf(text, sizeof text, " MP3 %lld", wholeSeconds(info.fileSize, info.bytesPerSecond));
    } else if (endsWith(name, ".ogg", ".OGG")) {
      OggInfo info(path);
      snprintf(text, sizeof text, " OGG %lld", static_cast<long long>(info.playSeconds()));
    } else if (endsWith(name, ".wav", ".WAV")) {
      WAVInfo info(path);
      snprintf(text, sizeof text, " WAV %lld", wholeSeconds(info.dataSize, info.bytesPerSecond));
    }
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);  // not an audio file after all: listed without time
    text[0] = '\0';
  }
  return text;
}

}  // namespace

// The uploads of files and "mkdir" come once for every file of a session: logged quietly, and
// answered together when the client sends them without waiting.
void Server::addFileCommands(CommandTable& table) {
  constexpr ProjectRecording recorded = ProjectRecording::recorded;
  table.add("putFile", &Server::cmdPutFile,
            {.endsAtOnce = true, .quietLog = true, .uploadLengthArgument = 2});
  table.add("putFileStart", &Server::cmdPutFileStart, {.endsAtOnce = true, .quietLog = true});
  table.add("putFileContinue", &Server::cmdPutFileContinue,
            {.endsAtOnce = true, .quietLog = true, .uploadLengthArgument = 1});
  table.add("putFileEnd", &Server::cmdPutFileEnd, {.endsAtOnce = true, .quietLog = true});
  table.add("putTrack", &Server::cmdPutTrack, {.uploadLengthArgument = 2});
  table.add("mkdir", &Server::cmdMkdir,
            {.recording = recorded, .endsAtOnce = true, .quietLog = true});
  table.add("remove", &Server::cmdRemove);
  table.add("linkFile", &Server::cmdLinkFile, {.endsAtOnce = true});
  table.add("linkTrack", &Server::cmdLinkTrack);
  table.add("list", &Server::cmdList, {.recording = ProjectRecording::goesOn});
}

// ---- Uploads ---------------------------------------------------------------------------------

void Server::cmdPutFile(const CommandLine& command) {
  long long length = uploadLength(command, 2);
  job_.addUploaded(length);
  int mode = 0;
  int mtime = 0;
  const char* name = command.argument(1);
  checkBeforeData(uploads_.get(), length, [&] {
    requireArguments(command, 4);
    mode = modeNumber(command, 3);
    mtime = decimalNumber(command, 4);
    requireSession();
    checkFileName(name);
  });
  job_.session()->putFile(uploads_.get(), name, length, mode, mtime);
  replies_.ok("file stored");
}

void Server::cmdPutFileStart(const CommandLine& command) {
  requireArguments(command, 1);
  requireSession();
  checkFileName(command.argument(1));
  job_.session()->putFileStart(command.argument(1));
  replies_.ok("file created");
}

void Server::cmdPutFileContinue(const CommandLine& command) {
  long long length = uploadLength(command, 1);
  job_.addUploaded(length);
  checkBeforeData(uploads_.get(), length, [&] {
    requireArguments(command, 1);
    requireSession();
  });
  job_.session()->putFileContinue(uploads_.get(), length);
  replies_.ok("file continued");
}

void Server::cmdPutFileEnd(const CommandLine& command) {
  requireArguments(command, 2);
  int mode = modeNumber(command, 1);
  int mtime = decimalNumber(command, 2);
  requireSession();
  job_.session()->putFileEnd(mode, mtime);
  replies_.ok("file closed");
}

void Server::cmdPutTrack(const CommandLine& command) {
  long long length = uploadLength(command, 2);
  job_.addUploaded(length);
  const char* type = command.argument(1);
  bool continued = strcmp(type, "continue") == 0;
  checkBeforeData(uploads_.get(), length, [&] {
    requireArguments(command, 2);
    requireSession();
    if (!continued) checkTrackType(type);
    if (isOneOf(type, kAudioTrackTypes) && !config.getActiveBoolean(key::audioCDSupport)) {
      throw new Exception("no audio CD support");
    }
    if (!continued) job_.session()->newTrack(type, false);
  });
  job_.session()->storeTrack(uploads_.get(), length);
  replies_.ok("file stored");
}

// ---- Files in the session --------------------------------------------------------------------

void Server::cmdMkdir(const CommandLine& command) {
  requireArguments(command, 3);
  modeNumber(command, 2);  // the mode must be valid but directories get 0700
  int mtime = decimalNumber(command, 3);
  requireSession();
  checkFileName(command.argument(1));
  job_.session()->mkdir(command.argument(1), mtime);
  replies_.ok("directory created");
}

void Server::cmdRemove(const CommandLine& command) {
  requireArguments(command, 1);
  requireSession();
  checkFileName(command.argument(1));
  job_.session()->remove(command.argument(1));
  replies_.ok("file removed");
}

void Server::cmdLinkFile(const CommandLine& command) {
  requireArguments(command, 2);
  requireSession();
  checkFileName(command.argument(1));
  checkFileName(command.argument(2));
  FilePath source = existingExportFile(command.argument(1), "File ");
  job_.session()->linkFile(source.cString(), command.argument(2));
  replies_.ok("file linked");
}

void Server::cmdLinkTrack(const CommandLine& command) {
  requireArguments(command, 2);
  requireSession();
  checkFileName(command.argument(1));
  checkTrackType(command.argument(2));
  FilePath source = existingExportFile(command.argument(1), "Track ");
  job_.session()->linkTrack(source.cString(), command.argument(2));
  replies_.ok("track linked");
}

// ---- The export area -------------------------------------------------------------------------

void Server::cmdList(const CommandLine& command) {
  requireArguments(command, 1);
  checkFileName(command.argument(1));
  FilePath directoryPath = exportPath(command.argument(1));
  DirectoryHandle directory = openDirectory(directoryPath.cString());
  if (!directory) throw new Exception("not a directory");
  while (dirent* entry = readdir(directory.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    String path(&(emptyString + directoryPath.path() + "/" + entry->d_name));
    struct stat status;
    bool known = stat(path.cString(), &status) == 0;
    long long size = known ? status.st_size : 0;
    bool isDirectory = known && S_ISDIR(status.st_mode);
    std::string audio = isDirectory ? std::string() : audioText(name, path.cString());
    replies_.sendLine("HINT", "%s %lld %s%s", encodeName(entry->d_name).cString(), size,
                      isDirectory ? "d" : "f", audio.c_str());
  }
  replies_.ok("list done");
}

}  // namespace emberd
