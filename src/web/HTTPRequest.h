// HTTPRequest: one HTTP request as the built-in web server reads it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "foundation/String.h"
#include "net/BufferedInputStream.h"
#include "web/AcceptLanguage.h"

namespace emberd {

/// One HTTP request as the built-in web server understands it: the request line and, for GET
/// and HEAD, the Host and Accept-Language headers (others are read and dropped). A request of
/// the JSON API (a URI below "/api/", methods GET, HEAD, POST, PUT and DELETE) also keeps the
/// headers the API reads (apiHeader); its body, if any, is left in the input. Of any other
/// method but "KLNX" only the method and, for POST, PUT and DELETE, the URI are read. Of a "KLNX"
/// request the whole request line is read: the bytes behind it are the command protocol's. Parsing
/// happens at construction; malformed input throws "method expected", "URI expected",
/// "protocol expected", "EOL expected" or ": expected". Copyable: the web server rewrites the
/// URI on its own copy.
class HTTPRequest {
 public:
  /// Further words of one header value that are kept; the rest is read and dropped.
  static constexpr int kMaxValueWords = 1000;
  /// How long reading one request may take before it counts as ended.
  static constexpr int kReadTimeoutMillis = 30000;

  explicit HTTPRequest(BufferedInputStream* in, int timeoutMillis = kReadTimeoutMillis);

  const String& getMethod() const { return method; }
  const String& getURI() const { return uri; }
  const String& getProtocol() const { return protocol; }
  const String& getHost() const { return host; }
  AcceptLanguage& getAcceptLanguage() { return acceptLanguage; }
  const AcceptLanguage& getAcceptLanguage() const { return acceptLanguage; }

  void setURI(const String& newURI) { uri = newURI; }
  bool isGetOrHead() const;
  /// Whether the URI lies below "/api/": a request for the JSON API.
  bool isApi() const { return isApi_; }
  /// The value of a header the API reads ("content-length", "cookie", "authorization",
  /// "x-csrf-token", "content-type", "expect", "connection", "transfer-encoding", "x-emberd-mode",
  /// "x-emberd-mtime"; asked for in lower case), its words joined by single blanks; null when
  /// the request has none. Of a header sent twice the first counts.
  const std::string* apiHeader(const char* lowerCaseName) const;
  /// For a "KLNX" request, whose whole request line is read: whether it ended in a lone CR,
  /// so that a line feed coming first after it is still part of it.
  bool lineFeedMayFollow() const { return lineFeedMayFollow_; }

 private:
  class Parser;

  String method;
  String uri;
  String protocol;
  String host;
  AcceptLanguage acceptLanguage;
  bool lineFeedMayFollow_ = false;
  bool isApi_ = false;
  std::vector<std::pair<std::string, std::string>> apiHeaders_;
};

}  // namespace emberd
