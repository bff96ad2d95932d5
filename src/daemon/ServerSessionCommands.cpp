// The session and project commands: opening, closing and querying sessions in the spool store,
// and recording ("saveProject"), replaying ("loadProject") and listing the project files that
// logged-in users keep below homeDir. Sessions of clients that are not logged in, and sessions
// opened without an ID, are temporary: they go when the connection ends or another opens, and
// their IDs, which the server chooses, are never handed out again.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "config/Config.h"
#include "daemon/AccountQuota.h"
#include "daemon/ConnectionDirectory.h"
#include "daemon/EncodeName.h"
#include "daemon/Server.h"
#include "foundation/DirectoryHandle.h"
#include "foundation/Exception.h"
#include "foundation/FileHandle.h"
#include "foundation/FilePath.h"
#include "foundation/Log.h"
#include "foundation/ReplacementFile.h"
#include "foundation/ScopeGuard.h"
#include "store/Session.h"
#include "store/Store.h"

namespace emberd {

namespace {

constexpr int kMaxListedSessions = 100;

/// The spool store; commands that need one fail cleanly while none could be built.
Store& currentStore() {
  Store* current = store.load();
  if (current == nullptr) throw new Exception("the spool area is not available");
  return *current;
}

/// The local time as "%4d%02d%02d_%02d%02d", the volume ID of a session opened without an ID.
String timeStampShort(time_t moment) {
  tm local{};
  localtime_r(&moment, &local);
  char text[32];
  snprintf(text, sizeof text, "%4d%02d%02d_%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min);
  return String(text);
}

bool isDotOrDotDot(const char* name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

/// The user under which the store keeps this connection's sessions: the account when logged
/// in, else ":" and the ID the client described itself with.
String storeUser(const ConnectionIdentity& identity) {
  if (identity.loggedIn()) return identity.userID();
  return String(&(emptyString + ":" + identity.userID()));
}

/// homeDir/userID/name: a project file of this user.
String projectPath(const ConnectionIdentity& identity, const char* name) {
  const char* home = config.homeDir != nullptr ? config.homeDir->cString() : "";
  return String(&(emptyString + home + "/" + identity.userID() + "/" + name));
}

// A project is recorded under a name of its own beside the project it replaces, hidden from
// listProjects; no client's project is ever overwritten with it (ReplacementFile).
constexpr const char* kProjectTemporaryPrefix = ".emberd-recording-";

// A name that is taken (a recording a crash left, or a client's project) is skipped.
std::unique_ptr<ReplacementFile> recordProject(FilePath& path, int connection) {
  const std::string prefix = std::string(path.getParent().cString()) + "/" +
                             kProjectTemporaryPrefix + std::to_string(getpid()) + "-" +
                             std::to_string(connection) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto file = std::make_unique<ReplacementFile>(path.cString(),
                                                  (prefix + std::to_string(attempt)).c_str(), 0600);
    if (*file) return file;
    if (errno != EEXIST) break;
  }
  return nullptr;
}

}  // namespace

void Server::addSessionCommands(CommandTable& table) {
  table.add("closeSession", &Server::cmdCloseSession);
  table.add("getSessionInfo", &Server::cmdGetSessionInfo);
  table.add("listProjects", &Server::cmdListProjects);
  table.add("listSessions", &Server::cmdListSessions);
  table.add("loadProject", &Server::cmdLoadProject);
  table.add("newSession", &Server::cmdNewSession);
  table.add("openSession", &Server::cmdOpenSession);
  table.add("saveProject", &Server::cmdSaveProject);
  // Words of a project that its client replays itself: a recording stores them (as it does
  // "mkdir"); outside one the server knows no such command.
  for (const char* word : {"add", "mv", "rm", "type"}) {
    table.add(word, nullptr, {.recording = ProjectRecording::recorded});
  }
}

// ---- Sessions --------------------------------------------------------------------------------

void Server::cmdNewSession(const CommandLine& command) { openSession(command, true); }

void Server::cmdOpenSession(const CommandLine& command) { openSession(command, false); }

void Server::openSession(const CommandLine& command, bool fresh) {
  if (command.argumentCount() > 1) throw new Exception("error in command");
  Store& spool = currentStore();
  bool idGiven = command.argumentCount() == 1;
  String user = storeUser(identity_);
  // A client without an account cannot choose the names of its sessions. The IDs the server
  // chooses never come again, so that no client meets a session another one left.
  const char* sessionID = idGiven && identity_.loggedIn()
                              ? command.argument(1)
                              : job_.ownSessionID(spool, user.cString()).cString();

  job_.closeSession();
  connectionDirectory.note(id_, slotOwner());
  job_.setSession(waitForSessionSlot(spool, user.cString(), sessionID, fresh));
  job_.session()->setOwnLimitMB(AccountQuota::sessionLimitMBOf(jobOwner()));
  job_.setSessionAddress(user.cString(), sessionID);
  job_.replaceTemporarySession(!identity_.loggedIn() || !idGiven);

  if (!fresh) {
    replies_.sendLine("HINT", "files %d", job_.session()->files());
    replies_.sendLine("HINT", "tracks %d", job_.session()->tracks());
  }
  resetJobOptions();
  String defaultID = timeStampShort(time(nullptr));
  const std::string volumeID(idGiven ? sessionID : defaultID.cString());
  job_.options().volumeID.emplace(volumeID.substr(0, JobOptions::kMaxVolumeIDLength).c_str());
  replies_.ok("%s", "");
  job_.setSessionStartTime(time(nullptr));
}

std::unique_ptr<Session> Server::waitForSessionSlot(Store& spool, const char* user,
                                                    const char* sessionID, bool fresh) {
  // A client waiting for a slot sends nothing (any line gives its place up), so a silent one
  // could keep its place for ever: the wait ends as a silence between commands would.
  const int limit = config.sessionIdleTimeout;
  if (limit > 0) slotWaitEnd_ = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
  ScopeGuard endOfWait([this] { slotWaitEnd_.reset(); });
  try {
    return spool.createSession(*this, user, sessionID, fresh);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    if (!silentInSlotQueue_) throw owned.release();
    throw new Exception("%s", idleClosing(limit).cString());
  }
}

bool Server::reopenStoredSession(const std::string& user, const std::string& id) {
  Store& spool = currentStore();
  int files = 0;
  int tracks = 0;
  int sizeInKBytes = 0;
  spool.getSessionInfo(user.c_str(), id.c_str(), files, tracks, sizeInKBytes);
  if (tracks == 0) return false;
  job_.closeSession();
  connectionDirectory.note(id_, slotOwner());
  job_.setSession(waitForSessionSlot(spool, user.c_str(), id.c_str(), false));
  job_.setSessionAddress(user, id);
  return true;
}

void Server::cmdCloseSession(const CommandLine&) {
  job_.closeSession();
  replies_.ok("%s", "");
}

void Server::cmdGetSessionInfo(const CommandLine& command) {
  if (command.argumentCount() != 1) {
    replies_.err("in command %s", command.command());
    return;
  }
  int files = 0;
  int tracks = 0;
  int sizeInKBytes = 0;
  Store& spool = currentStore();
  const String user = storeUser(identity_);
  if (mayReachSession(user, command.argument(1))) {
    spool.getSessionInfo(user.cString(), command.argument(1), files, tracks, sizeInKBytes);
  }
  replies_.sendLine("HINT", "files %d", files);
  replies_.sendLine("HINT", "tracks %d", tracks);
  replies_.ok("%s", "");
}

void Server::cmdListSessions(const CommandLine&) {
  const String user = storeUser(identity_);
  // Clients without an account share their store user; each sees only its own session.
  const int looked = identity_.loggedIn() ? kMaxListedSessions : INT_MAX;
  std::vector<String> ids = currentStore().listSessions(user.cString(), looked);
  for (const String& sessionID : ids) {
    if (mayReachSession(user, sessionID.cString())) {
      replies_.sendLine("HINT", "%s", sessionID.cString());
    }
  }
  replies_.ok("%s", "");
}

bool Server::mayReachSession(const String& user, const char* id) const {
  if (identity_.loggedIn()) return true;
  const String* own = job_.temporarySessionName();
  return own != nullptr && own->equals(Store::sessionName(user.cString(), id).cString());
}

// ---- Projects --------------------------------------------------------------------------------

void Server::cmdSaveProject(const CommandLine& command) {
  requireArguments(command, 1);
  requireLogin();
  checkFileName(command.argument(1));
  closeProjectFile();
  FilePath path(projectPath(identity_, command.argument(1)));
  makeDirectories(path.getParent().cString());
  projectFile_ = recordProject(path, connectionId());
  if (!projectFile_) throw new Exception(emptyString + "Cannot open " + path.path());
  log.printf(3, "project %s started", path.cString());
  replies_.ok("%s", "");
}

void Server::cmdLoadProject(const CommandLine& command) {
  requireArguments(command, 1);
  requireLogin();
  checkFileName(command.argument(1));
  closeProjectFile();
  String path = projectPath(identity_, command.argument(1));
  FileHandle project = openFile(path.cString(), "re");
  if (!project) throw new Exception(emptyString + "Cannot open " + path);
  char text[kLineSize];
  while (fgets(text, sizeof text, project.get()) != nullptr) {
    text[strcspn(text, "\n")] = '\0';
    replies_.sendLine("HINT", "%s", text);
  }
  replies_.ok("%s", "");
}

void Server::cmdListProjects(const CommandLine& command) {
  requireArguments(command, 0);
  // Projects are an account's, as saving and loading them are: a client without one would
  // list the projects of whichever account its "user" word names.
  requireLogin();
  Store& spool = currentStore();
  const char* home = config.homeDir != nullptr ? config.homeDir->cString() : "";
  FilePath directoryPath(emptyString + home + "/" + identity_.userID());
  DirectoryHandle directory = openDirectory(directoryPath.cString());
  if (!directory) {
    throw new Exception(emptyString + "Cannot open the directory " + directoryPath.path());
  }
  String user = storeUser(identity_);
  while (dirent* entry = readdir(directory.get())) {
    if (isDotOrDotDot(entry->d_name)) continue;
    if (strncmp(entry->d_name, kProjectTemporaryPrefix, strlen(kProjectTemporaryPrefix)) == 0)
      continue;
    int files = 0;
    int tracks = 0;
    int sizeInKBytes = 0;
    spool.getSessionInfo(user.cString(), entry->d_name, files, tracks, sizeInKBytes);
    String entryPath(&(emptyString + directoryPath.path() + "/" + entry->d_name));
    struct stat status;
    long long changed = stat(entryPath.cString(), &status) == 0 ? status.st_ctime : 0;
    replies_.sendLine("HINT", "%s %d %d %d %lld", encodeName(entry->d_name).cString(), files,
                      tracks, sizeInKBytes, changed);
  }
  replies_.ok("%s", "");
}

}  // namespace emberd
