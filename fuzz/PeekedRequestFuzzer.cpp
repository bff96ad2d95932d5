// Fuzzes the parse of a request from the bytes that have arrived on a connection without
// being taken (net/PeekedInput under a BufferedInputStream), as the client port's event loops
// parse it. A request complete in a part of the bytes must be the request the whole bytes
// give, and a request that needed more than had arrived must count as none; the loop's
// decisions on a parsed request (command protocol, answer built in memory, the JSON API's to a
// thread) must hold for it.
//
// Input: byte 0 says where the bytes that arrived first end; the rest is what the client sent.

#include <cstdlib>
#include <cstring>
#include <optional>

#include "FuzzSupport.h"
#include "PeekedRequest.h"
#include "web/HTTPServer.h"

namespace emberd {
namespace {

bool same(const String& a, const String& b) { return std::strcmp(a.cString(), b.cString()) == 0; }

bool sameRequest(const HTTPRequest& a, const HTTPRequest& b) {
  return same(a.getMethod(), b.getMethod()) && same(a.getURI(), b.getURI()) &&
         same(a.getProtocol(), b.getProtocol()) && same(a.getHost(), b.getHost());
}

}  // namespace
}  // namespace emberd

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emberd;
  if (size < 1) return 0;
  const std::string sent(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t firstPart = sent.empty() ? 0 : data[0] * sent.size() / 255;
  std::optional<HTTPRequest> early;
  fuzz::parsePeekedRequest(sent.substr(0, firstPart), early);
  std::optional<HTTPRequest> whole;
  fuzz::parsePeekedRequest(sent, whole);
  if (early) {
    if (!whole || !sameRequest(*early, *whole)) abort();
  }
  if (whole) {
    const bool protocol = HTTPServer::startsCommandProtocol(*whole);
    if (protocol && whole->isGetOrHead()) abort();
    // Every request but the GETs and HEADs of files is answered from memory, except the JSON
    // API's, which a thread serves (their bodies are streamed).
    if (!whole->isGetOrHead() && !whole->isApi() && !HTTPServer::answerIsBuilt(*whole)) abort();
    if (whole->isApi() && HTTPServer::answerIsBuilt(*whole)) abort();
  }
  return 0;
}
