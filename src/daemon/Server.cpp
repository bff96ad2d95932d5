// The command protocol handler: the greeting, the command loop, the dispatcher's common steps
// and the reply lines every command and tool driver uses. A handler serves one connection in
// that connection's thread; the commands themselves live with their command groups.
#include "daemon/Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "config/Config.h"
#include "daemon/ConnectionDirectory.h"
#include "daemon/DVDplusRW.h"
#include "daemon/LineDumps.h"
#include "daemon/NumberArguments.h"
#include "daemon/PeerConnections.h"
#include "daemon/Services.h"
#include "foundation/BuildConstants.h"
#include "foundation/Exception.h"
#include "foundation/FileCache.h"
#include "foundation/FilePath.h"
#include "foundation/Log.h"
#include "foundation/ScopeGuard.h"
#include "foundation/TimeText.h"
#include "net/DescriptorWait.h"
#include "net/InputStreamFile.h"
#include "net/PlainStream.h"
#include "store/Session.h"

namespace emberd {

std::atomic<int> Server::usersConnected{0};
std::atomic<int> Server::nextConnectionId{1};

namespace {

/// The byte count that argument `index` of an upload command announces ("putFile NAME LENGTH
/// ...", "putFileContinue LENGTH", "putTrack TYPE LENGTH"); 0 when `index` is 0 (not an upload)
/// and for counts that are not plain decimal numbers, as the command itself would refuse them.
long long announcedUploadBytes(const CommandLine& command, int index) {
  if (index == 0) return 0;
  return uploadLengthArgument(command, index).value_or(0);
}

/// Splits at blanks into at most five words.
void splitWords(const char* text, CommandLine& command) {
  command.n = 0;
  const char* p = text;
  while (command.n < CommandLine::kMaxWords) {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    int length = 0;
    while (p[length] != '\0' && p[length] != ' ') ++length;
    int kept = length < CommandLine::kMaxWordLength ? length : CommandLine::kMaxWordLength;
    memcpy(command.words[command.n], p, kept);
    command.words[command.n][kept] = '\0';
    ++command.n;
    p += length;
  }
}

int hexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

/// The value of `digits` hexadecimal digits at `text`, or -1 when one is missing or invalid.
int hexNumber(const char* text, int digits) {
  int value = 0;
  for (int i = 0; i < digits; ++i) {
    int digit = hexValue(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

/// Appends the bytes that stand for `code` in a percent-decoded argument.
char* putCode(char* out, int code, bool useUTF8) {
  if (code == 0) {
    *out++ = '_';
  } else if (code < 128) {
    *out++ = static_cast<char>(code);
  } else if (!useUTF8) {
    *out++ = code <= 255 ? static_cast<char>(code) : '_';
  } else if (code <= 2047) {
    *out++ = static_cast<char>(0xC0 | (code >> 6));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out++ = static_cast<char>(0xE0 | (code >> 12));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

void decodeBackslashes(char* argument) {
  char* out = argument;
  for (const char* in = argument; *in != '\0'; ++in) {
    if (*in != '\\') {
      *out++ = *in;
      continue;
    }
    ++in;
    if (*in == '\0') break;
    *out++ = *in == '_' ? ' ' : *in;
  }
  *out = '\0';
}

/// "%XX" and "%uXXXX" escapes. Each escape is at least as long as the bytes it yields (three
/// UTF-8 bytes need the six characters of "%uXXXX"), so decoding in place is safe.
void decodePercents(char* argument, bool useUTF8) {
  char* out = argument;
  const char* in = argument;
  while (*in != '\0') {
    if (*in != '%') {
      *out++ = *in++;
      continue;
    }
    ++in;
    if (*in == '\0') break;
    bool wide = *in == 'u';
    if (wide) {
      ++in;
      if (*in == '\0') break;
    }
    int digits = wide ? 4 : 2;
    int code = hexNumber(in, digits);
    if (code < 0) {
      *out++ = '_';
      ++in;  // skip one more character after the "%" (and the "u")
      continue;
    }
    out = putCode(out, code, useUTF8);
    in += digits;
  }
  *out = '\0';
}

/// The words joined by single blanks, each from `maskedWord` on (if not 0) replaced by a fixed
/// mask: a password typed with a blank in it is masked whole.
std::string rebuildLine(const CommandLine& command, int maskedWord) {
  std::string text;
  for (int i = 0; i < command.n; ++i) {
    if (i > 0) text += ' ';
    text += maskedWord > 0 && i >= maskedWord ? "********" : command.words[i];
  }
  return text;
}

/// The descriptor's peer as "address" and port, for an IPv4 peer.
bool ipv4Peer(int fd, char* address, int size, int& port) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
  if (peer.ss_family != AF_INET) return false;
  const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(&peer);
  if (inet_ntop(AF_INET, &ipv4->sin_addr, address, size) == nullptr) return false;
  port = ntohs(ipv4->sin_port);
  return true;
}

std::atomic<int> lineStrCounter{0};

/// The greeting file, read again only when it changes.
FileCache greetingFiles(4);

/// The command word `line` starts with.
std::string firstWord(std::string_view line) {
  const size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) return "";
  const size_t end = line.find_first_of(" \r\n", start);
  return std::string(line.substr(start, end - start));  // npos - start: to the end
}

/// Whether `line` starts with a command word whose arguments hold a password.
bool startsWithPasswordCommand(const char* line) {
  return CommandTable::instance().propertiesOf(firstWord(line).c_str()).passwordArgument > 0;
}

}  // namespace

// ---- Life cycle ------------------------------------------------------------------------------

Server::Server(ByteStream& stream) : job_(identity_.userID()), replies_(stream), stream_(stream) {
  start();
}

Server::Server(int fd) : Server(std::make_unique<PlainStream>(fd)) {}

Server::Server(std::unique_ptr<ByteStream> ownStream)
    : ownStream_(std::move(ownStream)),
      job_(identity_.userID()),
      replies_(*ownStream_),
      stream_(*ownStream_) {
  start();
}

void Server::start() {
  const int fd = stream_.fd();
  job_.options().protocol = 1;
  resetJobOptions();
  job_.writing().setConnectTime(time(nullptr));
  // Built only when written: every connection comes this way.
  if (log.enabled(2)) {
    log.write(2, emptyString + "Server::Server started " + timeText(job_.writing().connectTime()));
  }

  input_ = std::make_unique<BufferedInputStream>(stream_, kInputBufferSize);
  uploads_ = openInputStreamFile(*input_);
  if (!uploads_) {
    throw new Exception("Server::Server: cannot read from the connection: %s", strerror(errno));
  }
  usersConnected++;
  id_ = nextConnectionId++;
  threadId_ = static_cast<int>(syscall(SYS_gettid));

  char address[INET_ADDRSTRLEN];
  int port = 0;
  if (ipv4Peer(fd, address, sizeof address, port)) {
    identity_.setPeerName(address);
    if (log.enabled(2)) {
      log.write(2, emptyString + "peerName <" + identity_.peerName() + "> port = " + port);
    }
    connectionsOfPeer_ = peerConnections.enter(address);
  }
  connectionDirectory.note(id_, slotOwner());
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
    log.write(1, emptyString + "setsockopt SO_KEEPALIVE: " + strerror(errno));
  }
  // Every reply is complete when it is written: nothing is gained by holding a small segment
  // back for the client's acknowledgement. Only a speed-up, so a failure (not TCP) is ignored.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

Server::~Server() {
  // The connection belongs to its Socket, which shuts it down and closes it once the handler
  // is gone.
  uploads_.reset();
  recordConnection();
  job_.closeSession();
  job_.removeTemporarySession();
  closeProjectFile();
  connectionDirectory.forget(id_);
  logSkippedLineDumps();
  if (connectionsOfPeer_ > 0) peerConnections.leave(identity_.peerName().cString());
  usersConnected--;
  log.write(2, emptyString + "Server::~Server terminated " + timeText(time(nullptr)));
}

void Server::serveConnection(ByteStream& stream, const EarlyInput& early) {
  try {
    DVDplusRW handler(stream);
    handler.takeEarlyInput(early);
    handler.greet();
    handler.run();
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    log.write(1, emptyString + "Exception: " + owned->message);
  }
}

void Server::takeEarlyInput(const EarlyInput& early) {
  input_->putBack(early.bytes);
  dropFirstLineFeed_ = early.lineFeedMayFollow;
}

SlotOwner Server::slotOwner() const {
  const JobOwner owner = jobOwner();
  return SlotOwner{owner.shownName(), owner.peer, activeJob_ ? activeJob_->id() : 0};
}

JobOwner Server::jobOwner() const {
  JobOwner owner;
  if (identity_.loggedIn()) owner.account = identity_.userID().cString();
  owner.user = identity_.userPart(1).cString();
  owner.peer = identity_.peerName().cString();
  return owner;
}

// ---- Greeting --------------------------------------------------------------------------------

void Server::greet() {
  const std::shared_ptr<const Config> values = config.snapshot();
  replies_.sendLine("INFO", "%s %s", kProductName, kVersion);
  const String* writer = values->writerNames[0];
  replies_.sendLine("INFO", "using \"%s\"", writer != nullptr ? writer->cString() : "unknown");
  sendGreetingHints();
  sendGreetingFile();
  replies_.openCommand();
  sendFinalGreeting();
}

bool Server::greetingIsSmall() {
  // Far below the smallest send buffer of a fresh connection, the lines of the greeting and
  // the file together.
  constexpr size_t kSmallFile = 4096;
  if (config.greetingFile == nullptr) return true;
  FileCache::Contents greeting = greetingFiles.read(config.greetingFile->cString());
  return !greeting || greeting->size() <= kSmallFile;
}

void Server::sendGreetingHints() {
  const std::shared_ptr<const Config> values = config.snapshot();
  if (values->anonymousUse) replies_.sendLine("HINT", "anonymousUse");
  if (values->getActiveBoolean(key::audioCDSupport)) replies_.sendLine("HINT", "audioCDSupport");
  if (values->getActiveBoolean(key::cdrdao)) replies_.sendLine("HINT", "cdrdao");
  if (values->copySupport && values->nCDROMs > 0) replies_.sendLine("HINT", "copySupport");
  replies_.sendLine("HINT", "defaultSpeed %d", values->defaultSpeed);
  replies_.sendLine("HINT", "DVDplusRWSupport");
  if (values->maxCopies > 1) replies_.sendLine("HINT", "maxCopies %d", values->maxCopies);
  replies_.sendLine("HINT", "maxSpeed %d", values->maxSpeed);
  if (values->MP3decoding) replies_.sendLine("HINT", "mp3");
  if (values->getActiveBoolean(key::overburnSupport)) replies_.sendLine("HINT", "overburnSupport");
  if (values->verify) replies_.sendLine("HINT", "verify");
}

// Sent in lines of at most kLineSize - 1 bytes each, a longer line in pieces, as a line
// reader with a buffer of kLineSize would read them; a line ends at its line feed or at a NUL.
void Server::sendGreetingFile() {
  if (config.greetingFile == nullptr) return;
  FileCache::Contents greeting = greetingFiles.read(config.greetingFile->cString());
  if (!greeting) return;
  const std::string& text = *greeting;
  for (size_t start = 0; start < text.size();) {
    size_t limit = std::min(text.size(), start + kLineSize - 1);
    size_t end = text.find('\n', start);
    end = end == std::string::npos || end >= limit ? limit : end + 1;
    std::string piece = text.substr(start, end - start);
    replies_.sendText("INFO", piece.c_str());
    start = end;
  }
}

void Server::sendFinalGreeting() {
  const std::shared_ptr<const Config> values = config.snapshot();
  if (configError) {
    char host[256] = "localhost";
    gethostname(host, sizeof host - 1);
    replies_.err("server configuration error - see http://%s:%d/ for details", host,
                 values->getActiveInt(key::portNo));
    closing_ = true;
  } else if (usersConnected > values->maxOpenConnections) {
    replies_.err("%d users (the maximum) are already connected", values->maxOpenConnections);
    closing_ = true;
  } else if (values->maxConnectionsPerPeer > 0 &&
             connectionsOfPeer_ > values->maxConnectionsPerPeer) {
    replies_.err("%d connections (the maximum) from your address are already open",
                 values->maxConnectionsPerPeer);
    closing_ = true;
  } else {
    replies_.ok("connected");
  }
}

// ---- Command loop ----------------------------------------------------------------------------

void Server::run() { (void)serveCommands(false); }

bool Server::serveArrived() { return serveCommands(true); }

bool Server::serveCommands(bool untilInputRunsOut) {
  // The replies of commands that the client sent without waiting for each go out together:
  // a finished command's reply waits while the next line is here already and is a command
  // that ends at once. Anything that waits for the client (a read of the connection, a wait
  // for input or in a queue) writes them first.
  replies_.holdFinalReplies(true);
  input_->setBeforeRead([this] { replies_.flush(); });
  ScopeGuard writeHeldReplies([this] {
    replies_.holdFinalReplies(false);
    input_->setBeforeRead(nullptr);
    replies_.flush();
  });
  while (!closing_) {
    if (untilInputRunsOut && !lineArrived()) return true;
    LineRead read = readCommandLine(silenceLimit());
    if (read == LineRead::idle) {
      closeIdle();
      break;
    }
    if (read == LineRead::ended) {
      log.print(3, "fgets(..., inStream) == NULL");
      closing_ = true;
      break;
    }
    if (std::exchange(dropFirstLineFeed_, false) && strcmp(line_, "\n") == 0) continue;
    if (!droppedAsPasswordRest()) executeLine();
    if (!nextCommandEndsAtOnce()) replies_.flush();
    waitingSince_ = std::chrono::steady_clock::now();
  }
  return false;
}

void Server::closeIdle() {
  replies_.openCommand();
  replies_.err("%s", idleClosing(silenceLimit()).cString());
  replies_.flush();
}

std::optional<std::chrono::steady_clock::time_point> Server::idleDeadline() const {
  const int limit = silenceLimit();
  if (limit <= 0) return std::nullopt;
  return waitingSince_ + std::chrono::seconds(limit);
}

// A line is read whole when its line feed has arrived or it fills the command buffer.
bool Server::lineArrived() {
  for (;;) {
    if (!input_->bufferedLine().empty() || input_->bufferedCount() >= kLineSize - 1) return true;
    switch (input_->readArrived()) {
      case BufferedInputStream::Arrival::nothing: return false;
      case BufferedInputStream::Arrival::ended: return true;
      case BufferedInputStream::Arrival::more: break;
    }
  }
}

bool Server::droppedAsPasswordRest() {
  const size_t length = strlen(line_);
  const bool complete = length < kLineSize - 1 || line_[length - 1] == '\n';
  const bool dropped = inPasswordRest_;
  // The rest of a cut login or password change holds the rest of the password: it is not
  // executed, logged or dumped as a command line of its own.
  inPasswordRest_ = !complete && (dropped || startsWithPasswordCommand(line_));
  return dropped;
}

bool Server::nextCommandEndsAtOnce() const {
  const std::string word = firstWord(input_->bufferedLine());
  return CommandTable::instance().propertiesOf(word.c_str()).endsAtOnce;
}

int Server::silenceLimit() const {
  // A connection with an open session holds a slot of the spool that others may be waiting
  // for; one without holds a connection slot.
  return job_.session() == nullptr ? config.idleTimeout : config.sessionIdleTimeout;
}

String Server::idleClosing(int limit) {
  log.write(2, emptyString + "idle connection closed after " + limit + " seconds");
  closing_ = true;
  return String(&(emptyString + "connection closed: idle for more than " + limit + " seconds"));
}

Server::LineRead Server::readCommandLine(int limit) {
  // Cleared before every read: the buffer is dumped whole for an unknown command, and what an
  // earlier, longer line left behind the terminating NUL must not go with it.
  memset(line_, 0, sizeof line_);
  // The next line must be complete within the limit, however slowly its bytes trickle in.
  if (limit <= 0)
    return input_->readLine(line_, sizeof line_) > 0 ? LineRead::line : LineRead::ended;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
  int stored = 0;
  while (stored < kLineSize - 1) {
    if (!input_->buffered() && !stream_.pending()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // A failed wait counts as input: the read that follows reports the real state.
      if (left.count() <= 0 ||
          waitForDescriptor(stream_.fd(), POLLIN, static_cast<int>(left.count())) == 0) {
        return LineRead::idle;
      }
    }
    int ch = input_->read();
    if (ch < 0) break;
    line_[stored++] = static_cast<char>(ch);
    if (ch == '\n') break;
  }
  return stored > 0 ? LineRead::line : LineRead::ended;
}

void Server::executeLine() {
  line_[strcspn(line_, "\r\n")] = '\0';
  for (const char* p = line_; *p != '\0'; ++p) {
    unsigned char ch = static_cast<unsigned char>(*p);
    if (ch >= 1 && ch <= 31) {
      replies_.openCommand();
      replies_.err("command contains control-characters");
      closing_ = true;
      return;
    }
  }
  // A client that goes silent in the middle of an upload's data is as idle as one that goes
  // silent between commands; the limit is the one that held when the command came.
  const int limit = silenceLimit();
  input_->setSilenceLimit(limit > 0 ? std::min(limit, INT_MAX / 1000) * 1000 : 0);
  ScopeGuard noLimitBetweenCommands([this] { input_->setSilenceLimit(0); });
  try {
    dispatch(line_);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    if (input_->silenceExceeded()) {
      // The upload broke off as with a lost connection; the session stays as it does then.
      replies_.err("%s", idleClosing(limit).cString());
      return;
    }
    replies_.err("%s", owned->message.cString());
    log.write(1, emptyString + "exception: " + owned->message);
  }
}

// ---- Dispatcher ------------------------------------------------------------------------------

void Server::addCommands(CommandTable& table) {
  for (auto addGroup :
       {&addProtocolCommands, &addAccountCommands, &addSessionCommands, &addFileCommands,
        &addOptionCommands, &addBurnCommands, &addJobCommands, &addStationCommands}) {
    addGroup(table);
  }
}

void Server::dispatch(char* commandLine) {
  replies_.openCommand();
  CommandLine command;
  splitWords(commandLine, command);
  for (int i = 1; i < command.n; ++i) decodeArgument(command.words[i]);

  const char* word = command.command();
  const CommandTable::Entry* entry = CommandTable::instance().find(word);
  const CommandProperties& properties = CommandTable::instance().propertiesOf(word);
  int passwordWord = properties.passwordArgument;
  if (passwordWord >= command.n) passwordWord = 0;
  // The handler gets the clear password, which a login compares with the account's salted
  // hash; it leaves the words when the command is done. The command buffer, which is logged
  // and may be dumped, gets a fixed mask instead, cut to what the buffer holds.
  ScopeGuard wipePassword([&command, passwordWord] {
    for (int i = passwordWord; passwordWord > 0 && i < command.n; ++i) {
      explicit_bzero(command.words[i], sizeof command.words[i]);
    }
  });
  if (passwordWord > 0) {
    std::string masked = rebuildLine(command, passwordWord).substr(0, kLineSize - 1);
    explicit_bzero(commandLine, strlen(commandLine));
    memcpy(commandLine, masked.c_str(), masked.size() + 1);
  }
  command.text = commandLine;

  const bool quiet = properties.quietLog;
  // Built only when it is written: the quiet lines come once for every file of an upload.
  if (log.enabled(quiet ? 4 : 3)) {
    log.write(quiet ? 4 : 3, emptyString + "command: <" + commandLine + ">");
  }

  if (!identity_.loggedIn() && !config.anonymousUse &&
      properties.access != CommandAccess::beforeLogin) {
    // A refused upload's data must still be read, or it would be taken for command lines.
    skipInput(uploads_.get(), announcedUploadBytes(command, properties.uploadLengthArgument));
    throw new Exception("Anonymous use is not permitted.");
  }
  if (recordIntoProject(command, properties.recording)) return;
  if (commandLine[0] == '\0') throw new Exception("empty command");

  if (entry == nullptr || entry->handler == nullptr) {
    saveLineStr();
    throw new Exception("unknown command");
  }
  (this->*entry->handler)(command);
}

bool Server::recordIntoProject(const CommandLine& command, ProjectRecording recording) {
  if (!projectFile_) return false;
  if (recording == ProjectRecording::recorded) {
    fprintf(projectFile_->get(), "%s\n", command.text);
    fflush(projectFile_->get());
    replies_.ok("%s", "");
    return true;
  }
  if (recording == ProjectRecording::ends) closeProjectFile();
  return false;
}

void Server::closeProjectFile() {
  if (!projectFile_) return;
  if (!projectFile_->commit(false)) {
    log.print(3, "Server::closeProjectFile: cannot save the project");
  }
  projectFile_.reset();
}

void Server::saveLineStr() {
  // Bounded: past its share a connection's unknown lines are only counted (logged at its end),
  // and the dumps of all connections are kept to the newest maxLineDumps.
  if (lineDumpsWritten_ >= config.maxLineDumpsPerConnection || config.maxLineDumps <= 0) {
    ++lineDumpsSkipped_;
    return;
  }
  ++lineDumpsWritten_;
  int number = lineStrCounter++;
  const char* logDir = config.logDir != nullptr ? config.logDir->cString() : ".";
  char path[4096];
  snprintf(path, sizeof path, "%s/lineStr/pid%04d.%03d", logDir, threadId_, number);
  FilePath file(path);
  makeDirectories(file.getParent().cString());
  Descriptor dump(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!dump) {
    log.print(3, "saveLineStr(): cannot save lineStr");
    return;
  }
  ssize_t written = write(dump.get(), line_, sizeof line_);
  if (written != static_cast<ssize_t>(sizeof line_)) {
    log.print(3, "saveLineStr(): n != sizeof lineStr");
  }
  LineDumps::instance().added(file.getParent().cString(), path, config.maxLineDumps);
}

void Server::logSkippedLineDumps() {
  if (lineDumpsSkipped_ == 0) return;
  log.write(1, emptyString + "saveLineStr(): " + lineDumpsSkipped_ +
                   " unknown command lines not dumped (at most " +
                   config.maxLineDumpsPerConnection + " per connection)");
}

// ---- Checks and decoding ---------------------------------------------------------------------

void Server::requireLogin() const {
  if (!identity_.loggedIn()) throw new Exception("Not logged in.");
}

void Server::requireSession() const {
  if (!job_.session()) throw new Exception("no open session");
}

void Server::checkFileName(const char* name) {
  const char* component = name;
  while (true) {
    const char* end = strchr(component, '/');
    size_t length = end != nullptr ? static_cast<size_t>(end - component) : strlen(component);
    if (length == 2 && component[0] == '.' && component[1] == '.') {
      throw new Exception("file name contains /../");
    }
    if (end == nullptr) return;
    component = end + 1;
  }
}

void Server::decodeArgument(char* argument) const {
  if (job_.options().protocol <= 3) {
    decodeBackslashes(argument);
  } else {
    decodePercents(argument, config.getActiveBoolean(key::useUTF8));
  }
}

// ---- The connection as the wait queues see it ------------------------------------------------

void Server::tellRank(int placesToGo) { replies_.sendLine("HINT", "rank %d", placesToGo); }

bool Server::cancelledWithin(int seconds) {
  replies_.flush();  // a rank line must not wait with the client
  if (jobCancelled()) return true;
  if (replies_.detached()) {
    if (activeJob_) return activeJob_->waitForCancel(std::chrono::seconds(seconds));
    sleep(static_cast<unsigned>(seconds));
    return false;
  }
  if (slotWaitEnd_ && std::chrono::steady_clock::now() >= *slotWaitEnd_) {
    silentInSlotQueue_ = true;
    return true;
  }
  if (!activeJob_) return waitForInput(seconds) != 0;
  // In slices, so that a cancel request of another connection is noticed within a moment.
  constexpr int kSliceMillis = 100;
  for (int waited = 0; waited < seconds * 1000; waited += kSliceMillis) {
    if (input_->buffered() || waitForDescriptor(stream_.fd(), POLLIN, kSliceMillis) != 0) {
      return true;
    }
    if (jobCancelled()) return true;
  }
  return false;
}

bool Server::jobCancelled() const { return activeJob_ && activeJob_->cancelled(); }

void Server::throwIfCancelled() const {
  if (jobCancelled()) throw jobFailure(nullptr);
}

void Server::settleJob() const {
  if (activeJob_ && !activeJob_->settle()) throw jobFailure(nullptr);
}

Exception* Server::jobFailure(Exception* failure) const {
  // The job ends with this failure: a cancel request that comes later finds nothing to stop.
  if (!activeJob_ || activeJob_->settle()) return failure;
  std::unique_ptr<Exception> replaced(failure);
  return new Exception(ErrorKind::kCancelled, "job cancelled by %s",
                       activeJob_->cancelledBy().c_str());
}

void Server::announceJob(const Job& job) {
  // Clients of the protocol levels before job ids never see the line.
  if (job_.options().protocol >= kJobLinesProtocol) replies_.sendLine("HINT", "job %d", job.id());
}

bool Server::clientSentInput() const {
  return input_->buffered() || waitForDescriptor(stream_.fd(), POLLIN, 0) != 0;
}

int Server::waitForInput(int seconds) {
  replies_.flush();
  // Bytes the stream has buffered already count as input.
  if (input_->buffered()) return 1;
  return waitForDescriptor(stream_.fd(), POLLIN, seconds * 1000);
}

}  // namespace emberd
