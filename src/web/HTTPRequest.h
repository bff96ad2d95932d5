// HTTPRequest: one HTTP request as the built-in web server reads it.
#pragma once

#include "foundation/String.h"
#include "net/BufferedInputStream.h"
#include "web/AcceptLanguage.h"

namespace emberd {

/// One HTTP request as the built-in web server understands it: the request line and, for GET
/// and HEAD, the Host and Accept-Language headers (others are read and dropped). Of a "KLNX"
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
};

}  // namespace emberd
