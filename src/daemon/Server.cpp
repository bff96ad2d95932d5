// The command protocol handler: the greeting, the command loop, the dispatcher's common steps
// and the reply lines every command and tool driver uses. A handler serves one connection in
// that connection's thread; the commands themselves live with their command groups.
#include "daemon/Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/Config.h"
#include "daemon/DVDplusRW.h"
#include "daemon/PasswordHash.h"
#include "daemon/Services.h"
#include "daemon/TimeText.h"
#include "foundation/BuildConstants.h"
#include "foundation/Exception.h"
#include "foundation/FilePath.h"
#include "foundation/Log.h"
#include "net/DescriptorWait.h"
#include "store/Session.h"
#include "store/Store.h"

namespace emberd {

std::atomic<int> Server::usersConnected{0};
std::atomic<int> Server::nextConnectionId{1};

namespace {

/// The byte count an upload command announces ("putFile NAME LENGTH ...", "putFileContinue
/// LENGTH", "putTrack TYPE LENGTH"); 0 for other commands and counts that do not parse.
long long announcedUploadBytes(const CommandLine& command) {
  const char* word = command.command();
  int index = strcasecmp(word, "putFileContinue") == 0                                ? 1
              : strcasecmp(word, "putFile") == 0 || strcasecmp(word, "putTrack") == 0 ? 2
                                                                                      : 0;
  long long length = 0;
  if (index == 0 || command.argumentCount() < index ||
      sscanf(command.argument(index), "%lld", &length) != 1 || length < 0) {
    return 0;
  }
  return length;
}

/// Commands a client may use before it logs in when anonymous use is off.
constexpr const char* kAnonymousCommands[] = {"client", "login", "newAccount", "setProtocol",
                                              "system", "user",  "vm"};
/// Commands that a recording project stores instead of running.
constexpr const char* kRecordedCommands[] = {"add", "mkdir", "mv", "rm", "type"};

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

std::string rebuildLine(const CommandLine& command) {
  std::string text;
  for (int i = 0; i < command.n; ++i) {
    if (i > 0) text += ' ';
    text += command.words[i];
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

}  // namespace

// ---- Life cycle ------------------------------------------------------------------------------

Server::Server(int fd) : fd(fd) {
  options.protocol = 1;
  options.reset();
  discInfo = DiscInfo{};
  connectTime = time(nullptr);
  log.write(2, emptyString + "Server::Server started " + timeText(connectTime));

  int inputFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  in = inputFd < 0 ? nullptr : fdopen(inputFd, "r");
  if (in == nullptr) {
    if (inputFd >= 0) close(inputFd);
    throw new Exception("Server::Server: cannot read from the connection: %s", strerror(errno));
  }
  usersConnected++;
  id = nextConnectionId++;

  char address[INET_ADDRSTRLEN];
  int port = 0;
  if (ipv4Peer(fd, address, sizeof address, port)) {
    peerName.assign(address);
    log.write(2, emptyString + "peerName <" + peerName + "> port = " + port);
  }
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
    log.write(1, emptyString + "setsockopt SO_KEEPALIVE: " + strerror(errno));
  }
}

Server::~Server() {
  // The stream reads a private duplicate; the connection's descriptor belongs to its Socket,
  // which shuts it down and closes it once the handler is gone.
  fclose(in);
  recordConnection();
  session.reset();
  removeTemporarySession();
  closeProjectFile();
  usersConnected--;
  log.write(2, emptyString + "Server::~Server terminated " + timeText(time(nullptr)));
  options.reset();
}

void Server::serveConnection(int fd) {
  try {
    DVDplusRW handler(fd);
    handler.greet();
    handler.run();
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    log.write(1, emptyString + "Exception: " + owned->message);
  }
}

void Server::removeTemporarySession() {
  if (!sessionToRemove) return;
  std::unique_ptr<String> name = std::move(sessionToRemove);
  Store* current = store.load();
  if (current == nullptr) return;
  try {
    current->removeSession(name->cString());
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    log.write(1, emptyString + "Server::removeTemporarySession: " + owned->message);
  }
}

void Server::closeSession() { session.reset(); }

// ---- Greeting --------------------------------------------------------------------------------

void Server::greet() {
  sendLine("INFO", "%s %s", kProductName, kVersion);
  const String* writer = config.writerNames[0];
  sendLine("INFO", "using \"%s\"", writer != nullptr ? writer->cString() : "unknown");
  sendGreetingHints();
  sendGreetingFile();
  openCommands = 1;
  sendFinalGreeting();
}

void Server::sendGreetingHints() {
  if (config.anonymousUse) sendLine("HINT", "anonymousUse");
  if (config.getActiveBoolean("audioCDSupport")) sendLine("HINT", "audioCDSupport");
  if (config.getActiveBoolean("cdrdao")) sendLine("HINT", "cdrdao");
  if (config.copySupport && config.nCDROMs > 0) sendLine("HINT", "copySupport");
  sendLine("HINT", "defaultSpeed %d", config.defaultSpeed);
  sendLine("HINT", "DVDplusRWSupport");
  if (config.maxCopies > 1) sendLine("HINT", "maxCopies %d", config.maxCopies);
  sendLine("HINT", "maxSpeed %d", config.maxSpeed);
  if (config.MP3decoding) sendLine("HINT", "mp3");
  if (config.getActiveBoolean("overburnSupport")) sendLine("HINT", "overburnSupport");
  if (config.verify) sendLine("HINT", "verify");
}

void Server::sendGreetingFile() {
  if (config.greetingFile == nullptr) return;
  int greetingFd = open(config.greetingFile->cString(), O_RDONLY | O_CLOEXEC);
  if (greetingFd < 0) return;
  FILE* greeting = fdopen(greetingFd, "r");
  if (greeting == nullptr) {
    close(greetingFd);
    return;
  }
  char text[kLineSize];
  while (fgets(text, sizeof text, greeting) != nullptr) {
    text[strcspn(text, "\n")] = '\0';
    writeLine("INFO", text);
  }
  fclose(greeting);
}

void Server::sendFinalGreeting() {
  if (configError) {
    char host[256] = "localhost";
    gethostname(host, sizeof host - 1);
    err("server configuration error - see http://%s:%d/ for details", host,
        config.getActiveInt("portNo"));
    closing = true;
  } else if (usersConnected > config.maxOpenConnections) {
    err("%d users (the maximum) are already connected", config.maxOpenConnections);
    closing = true;
  } else {
    ok("connected");
  }
}

// ---- Command loop ----------------------------------------------------------------------------

void Server::run() {
  while (!closing) {
    if (!readCommandLine()) {
      log.print(3, "fgets(..., inStream) == NULL");
      closing = true;
      break;
    }
    executeLine();
  }
}

bool Server::readCommandLine() {
  // Cleared before every read: the buffer is dumped whole for an unknown command, and what an
  // earlier, longer line left behind the terminating NUL must not go with it.
  memset(line, 0, sizeof line);
  return fgets(line, sizeof line, in) != nullptr;
}

void Server::executeLine() {
  line[strcspn(line, "\r\n")] = '\0';
  for (const char* p = line; *p != '\0'; ++p) {
    unsigned char ch = static_cast<unsigned char>(*p);
    if (ch >= 1 && ch <= 31) {
      openCommands++;
      err("command contains control-characters");
      closing = true;
      return;
    }
  }
  try {
    dispatch(line);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    err("%s", owned->message.cString());
    log.write(1, emptyString + "exception: " + owned->message);
  }
}

// ---- Dispatcher ------------------------------------------------------------------------------

void Server::dispatch(char* commandLine) {
  openCommands++;
  CommandLine command;
  splitWords(commandLine, command);
  for (int i = 1; i < command.n; ++i) decodeArgument(command.words[i]);

  const char* word = command.command();
  int passwordWord = strcasecmp(word, "changePassword") == 0 ? 1
                     : strcasecmp(word, "login") == 0        ? 2
                                                             : 0;
  if (passwordWord > 0 && passwordWord < command.n) {
    String hash = hashPassword(command.words[passwordWord]);
    snprintf(command.words[passwordWord], sizeof command.words[passwordWord], "%s", hash.cString());
    // The clear password leaves the command buffer too: it may be logged or dumped. The hash
    // can be longer than the password, so the rebuilt line is cut to what the buffer holds.
    std::string masked = rebuildLine(command).substr(0, kLineSize - 1);
    memset(commandLine, 0, strlen(commandLine));
    memcpy(commandLine, masked.c_str(), masked.size() + 1);
  }
  command.text = commandLine;

  bool quiet = strncasecmp(word, "putFile", 7) == 0 || strcasecmp(word, "mkdir") == 0;
  log.write(quiet ? 4 : 3, emptyString + "command: <" + commandLine + ">");

  if (!loggedIn() && !config.anonymousUse && !isOneOf(word, kAnonymousCommands)) {
    // A refused upload's data must still be read, or it would be taken for command lines.
    skipInput(in, announcedUploadBytes(command));
    throw new Exception("Anonymous use is not permitted.");
  }
  if (recordIntoProject(command)) return;
  if (commandLine[0] == '\0') throw new Exception("empty command");

  CommandHandler handler = CommandTable::instance().find(word);
  if (handler == nullptr) {
    saveLineStr();
    throw new Exception("unknown command");
  }
  (this->*handler)(command);
}

bool Server::recordIntoProject(const CommandLine& command) {
  if (projectFile == nullptr) return false;
  const char* word = command.command();
  if (isOneOf(word, kRecordedCommands)) {
    fprintf(projectFile->get(), "%s\n", command.text);
    fflush(projectFile->get());
    ok("%s", "");
    return true;
  }
  if (strcasecmp(word, "list") != 0) closeProjectFile();
  return false;
}

void Server::closeProjectFile() {
  if (projectFile == nullptr) return;
  if (!projectFile->commit(false))
    log.print(3, "Server::closeProjectFile: cannot save the project");
  projectFile.reset();
}

void Server::saveLineStr() {
  int number = lineStrCounter++;
  const char* logDir = config.logDir != nullptr ? config.logDir->cString() : ".";
  char path[4096];
  snprintf(path, sizeof path, "%s/lineStr/pid%04d.%03d", logDir,
           static_cast<int>(syscall(SYS_gettid)), number);
  FilePath file(path);
  makeDirectories(file.getParent().cString());
  int dumpFd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (dumpFd < 0) {
    log.print(3, "saveLineStr(): cannot save lineStr");
    return;
  }
  ssize_t written = write(dumpFd, line, sizeof line);
  if (written != static_cast<ssize_t>(sizeof line)) {
    log.print(3, "saveLineStr(): n != sizeof lineStr");
  }
  close(dumpFd);
}

// ---- Checks and decoding ---------------------------------------------------------------------

bool Server::loggedIn() const { return !passwordState.equals("unknown"); }

void Server::requireLogin() const {
  if (!loggedIn()) throw new Exception("Not logged in.");
}

void Server::requireSession() const {
  if (!session) throw new Exception("no open session");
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
  if (options.protocol <= 3) {
    decodeBackslashes(argument);
  } else {
    decodePercents(argument, config.getActiveBoolean("useUTF8"));
  }
}

// ---- Reply lines -----------------------------------------------------------------------------

void Server::ok(const char* format, ...) {
  char text[kMaxReply + 1];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  sendReply("OK ", text);
}

void Server::err(const char* format, ...) {
  char text[kMaxReply + 1];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  sendReply("ERR ", text);
}

void Server::sendReply(const char* prefix, const char* text) {
  if (detached) return;
  if (openCommands == 0) {
    log.printf(3, "error: openCommands = %d", openCommands);
    return;
  }
  std::string reply(prefix);
  reply.append(text, strcspn(text, "\n"));
  reply += '\n';
  sendBytes(reply);
  openCommands--;
}

void Server::sendLine(const char* kind, const char* format, ...) {
  if (detached || filtered(kind)) return;
  char text[kMaxReply + 1];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  writeLine(kind, text);
}

void Server::toClient(const char* kind, String* text) {
  sendText(kind, *text);
  if (text->isTemporary()) {
    String::free(text);
  } else {
    delete text;
  }
}

void Server::toClient(const char* kind, String& text) {
  sendText(kind, text);
  if (text.isTemporary()) String::free(&text);
}

void Server::sendText(const char* kind, const String& text) {
  if (detached || filtered(kind)) return;
  if (text.indexOf("\n") >= 0) {
    log.print(1, "Server::toClient: str contains \\n");
    return;
  }
  writeLine(kind, text.cString());
}

bool Server::filtered(const char* kind) const {
  return (strcmp(kind, "CDRECORD") == 0 && !showCdrecord) ||
         (strcmp(kind, "MKISOFS") == 0 && !showMkisofs);
}

void Server::writeLine(const char* kind, const char* text) {
  if (detached) return;
  std::string reply(kind);
  reply += ' ';
  reply.append(text, strcspn(text, "\n"));
  reply += '\n';
  sendBytes(reply);
}

void Server::sendBytes(const std::string& bytes) {
  // Write errors are not reported here: the next read sees the end of the connection.
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// ---- The connection as the wait queues see it ------------------------------------------------

void Server::tellRank(int placesToGo) { sendLine("HINT", "rank %d", placesToGo); }

bool Server::cancelledWithin(int seconds) {
  if (detached) {
    sleep(static_cast<unsigned>(seconds));
    return false;
  }
  return waitForInput(seconds) != 0;
}

int Server::waitForInput(int seconds) {
  // Bytes the stream has buffered already count as input.
  if (in->_IO_read_ptr < in->_IO_read_end) return 1;
  return waitForDescriptor(fileno(in), POLLIN, seconds * 1000);
}

}  // namespace emberd
