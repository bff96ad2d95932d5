// Fuzzes the web server's routing and path checks: a request, parsed from the bytes as the
// client port's loops parse it, is answered by HTTPServer::respond from a web root that holds
// the private files beside the pages (accounts, configuration, export directory, translation
// tables) and lies next to a file outside it. No answer may carry a private file's or the
// outside file's bytes, however the URI spells its path; the normalisation must be stable.
//
// Input: the request as a client sends it.

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "PeekedRequest.h"
#include "config/Config.h"
#include "net/PrintWriter.h"
#include "net/Socket.h"
#include "web/HTTPServer.h"

namespace emberd {
namespace {

// The content of every file that must never be served; each holds it after its own name.
constexpr const char* kSecret = "must-not-be-served";

void put(const std::string& path, const std::string& text) {
  makeDirectories(path.substr(0, path.rfind('/')).c_str());
  fuzz::writeFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

Socket& connection() {
  static Socket* socket = [] {
    const std::string& scratch = fuzz::scratchDirectory();
    const std::string root = scratch + "/web";
    put(scratch + "/outside", kSecret);
    put(scratch + "/webby/outside", kSecret);
    for (const char* name : {"accounts", "config", "emberd.conf", "export/x", "messages_de",
                             "tls.key", "configuration.html"}) {
      put(root + "/" + name, kSecret);
    }
    put(root + "/status.html", "<html><head></head><body>status @STATUSNO@ @SERVER@</body></html>");
    put(root + "/config.html", "<html><!-- config --></html>");
    put(root + "/index.html", "<html>index</html>");
    put(root + "/sub/index.html", "<html>sub @HOST@</html>");
    put(root + "/plain.txt", "plain");
    for (const char* fragment : {"head", "header", "footer"}) put(root + "/" + fragment, "");
    put(root + "/messages_en", "Projects = Projects\n");
    replaceText(config.configDir, (root + "/").c_str());
    replaceText(config.configFile, (root + "/emberd.conf").c_str());
    replaceText(config.tlsKey, (root + "/tls.key").c_str());
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) abort();
    return new Socket(fds[0], 0);  // the far end stays open and unread: nothing is sent there
  }();
  return *socket;
}

}  // namespace
}  // namespace emberd

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emberd;
  Socket& socket = connection();
  const std::string sent(reinterpret_cast<const char*>(data), size);
  // A page may show what the client sent (its Host, say): only a secret it did not send counts.
  if (sent.find(kSecret) != std::string::npos) return 0;
  std::optional<HTTPRequest> request;
  fuzz::parsePeekedRequest(sent, request);
  if (!request) return 0;
  const String normal = HTTPServer::normalizePath(request->getURI());
  if (std::strcmp(HTTPServer::normalizePath(normal).cString(), normal.cString()) != 0) abort();
  std::string answer;
  {
    PrintWriter writer(answer);
    HTTPServer server(&socket);
    fuzz::tolerateRefusal([&] { (void)server.respond(*request, writer); });
  }
  if (answer.find(kSecret) != std::string::npos) abort();
  return 0;
}
