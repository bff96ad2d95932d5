// Fuzzes a client command line through the dispatcher: splitting into words, argument
// decoding in every protocol version (backslash escapes, "%XX" and "%uXXXX" with and without
// UTF-8), the password masking of "login" and "changePassword", and the handlers of commands
// that need no session or drive. Each decoded argument also goes through checkFileName and
// back through encodeName, whose result must be printable ASCII.
//
// Input: byte 0 picks the protocol version and the UTF-8 setting, byte 1 the command word;
// the rest is the text after the command word, as the client would send it.

#include <fcntl.h>

#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "config/Config.h"
#include "daemon/DVDplusRW.h"
#include "daemon/EncodeName.h"
#include "daemon/Server.h"

namespace emberd {
namespace {

// Commands whose handlers touch neither the spool, the drives nor the network.
constexpr const char* kCommands[] = {
    "noop",
    "setProtocol",
    "setSpeed",
    "setCopies",
    "setMedium",
    "setVolumeID",
    "setVerify",
    "setJoliet",
    "setBootImage",
    "resetOptions",
    "closeSession",
    "login",
    "changePassword",
    "remove",
    "putFileEnd",
    "getSessionInfo",
    "listSessions",
    "NOOP",
    "",
};

Server& handler() {
  // One handler for the whole run; its replies go to /dev/null, the dumps of unknown lines
  // to the run's scratch directory instead of the system's log directory.
  static Server* server = [] {
    config.set("logDir", fuzz::scratchDirectory().c_str());
    int sink = open("/dev/null", O_RDWR | O_CLOEXEC);
    return new DVDplusRW(sink);
  }();
  return *server;
}

void checkEncodedName(const char* text) {
  String encoded = encodeName(text);
  for (int i = 0; i < encoded.length(); ++i) {
    char ch = encoded.charAt(i);
    if (ch < '!' || ch > '~') abort();
  }
}

void decodeAlone(Server& server, const std::string& argument) {
  std::unique_ptr<char[]> buffer(new char[argument.size() + 1]);
  memcpy(buffer.get(), argument.c_str(), argument.size() + 1);
  server.decodeArgument(buffer.get());
  if (strlen(buffer.get()) > argument.size()) abort();  // decoding never lengthens
  fuzz::tolerateRefusal([&] { Server::checkFileName(buffer.get()); });
  checkEncodedName(buffer.get());
}

}  // namespace
}  // namespace emberd

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emberd;
  if (size < 2) return 0;
  Server& server = handler();
  int protocol = 1 + data[0] % 5;
  bool useUTF8 = (data[0] & 0x80) != 0;
  const char* word = kCommands[data[1] % (sizeof kCommands / sizeof kCommands[0])];
  std::string rest = fuzz::asText(data + 2, size - 2);
  // The command loop refuses control characters and cuts lines at 1023 characters.
  for (char ch : rest) {
    unsigned char byte = static_cast<unsigned char>(ch);
    if (byte >= 1 && byte <= 31) return 0;
  }
  std::string text = std::string(word) + (word[0] != '\0' ? " " : "") + rest;
  if (text.size() > static_cast<size_t>(Server::kLineSize - 1)) text.resize(Server::kLineSize - 1);

  config.set("useUTF8", useUTF8 ? "true" : "false");
  server.job().options().protocol = protocol;
  decodeAlone(server, rest);

  memset(server.commandBuffer(), 0, Server::kLineSize);
  memcpy(server.commandBuffer(), text.c_str(), text.size());
  // The dispatcher rewrites the line in place (the masked password). A heap block of exactly
  // the command buffer's size lets AddressSanitizer see a write past its end, which inside
  // the handler object would go unnoticed.
  std::unique_ptr<char[]> commandLine(new char[Server::kLineSize]());
  memcpy(commandLine.get(), text.c_str(), text.size());
  fuzz::tolerateRefusal([&] { server.dispatch(commandLine.get()); });
  // A refused command still owes its reply, which the command loop would send.
  while (server.replies().openCommands() > 0 && !server.replies().detached()) {
    server.replies().err("%s", "");
  }
  return 0;
}
