// ApiExchange: one request of the JSON API and its one response, on a connection thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "web/HTTPRequest.h"

namespace emberd {

class BufferedInputStream;
class PrintWriter;
class Socket;

/// One request of the JSON API as its service sees it: the method, the path, the headers the
/// API reads, the peer, whether it came over TLS, and the body still in the connection's input.
/// The service answers it exactly once with respond(); the response is HTTP/1.1, its length
/// given, never cached. The web server logs the access line from status() and bytesSent()
/// afterwards. The connection stays open for a next request (keepsAlive()) only after a
/// success to an HTTP/1.1 request that did not ask to close, whose body, if any, was read to
/// its end: only then does the next request begin at a known place. Every other answer says
/// "Connection: close".
class ApiExchange {
 public:
  /// Content-Length values that are no length.
  static constexpr long long kNoLength = -1;
  static constexpr long long kBadLength = -2;

  /// None of them is owned; all must outlive the exchange.
  ApiExchange(HTTPRequest& request, Socket& socket, PrintWriter& writer);

  /// The method as sent, in upper case ("GET", "PUT", ...).
  const std::string& method() const { return method_; }
  /// The URI without its query, still percent-encoded.
  std::string_view path() const { return path_; }
  /// The header's value (see HTTPRequest::apiHeader), or null.
  const std::string* header(const char* lowerCaseName) const {
    return request_.apiHeader(lowerCaseName);
  }
  /// The value of the cookie `name` of the Cookie header, empty when it has none.
  std::string cookie(std::string_view name) const;
  /// The peer's numeric address.
  std::string peerAddress() const;
  /// Whether the request came over the TLS port.
  bool secure() const;
  /// The Content-Length: the byte count, kNoLength when the request has none (or asks for
  /// chunks, which the API does not read), kBadLength when it is no plain decimal number.
  long long contentLength() const;
  /// The connection's input, at the first byte of the body.
  BufferedInputStream& body();
  /// For a client that waits for leave to send its body ("Expect: 100-continue"): the interim
  /// answer, sent once.
  void allowBody();
  /// Reads the whole body of a request whose Content-Length is at most `limit` into `text`;
  /// false when it is longer, has no length, or ends before its length.
  bool readBody(std::string& text, long long limit);
  /// The service has read the body to its end by other means (an upload).
  void bodyWasRead() { bodyRead_ = true; }
  /// Whether the connection stays open for the client's next request (see above).
  bool keepsAlive() const { return keepAlive_; }

  /// Sends the one response: `status` with its reason phrase, the extra `headerLines` (each
  /// without its line end), and `content` of `type` (none for an empty content and status
  /// 204). A second call does nothing.
  void respond(int status, const std::string& content, const std::vector<std::string>& headerLines,
               const char* type = "application/json");
  void respond(int status, const std::string& content) { respond(status, content, {}); }
  bool responded() const { return status_ != 0; }
  /// The status sent, 0 while none was.
  int status() const { return status_; }
  int bytesSent() const { return bytesSent_; }

  /// The reason phrase of the statuses the API sends.
  static const char* reasonPhrase(int status);

 private:
  HTTPRequest& request_;
  Socket& socket_;
  PrintWriter& writer_;
  std::string method_;
  std::string path_;
  bool continueSent_ = false;
  bool bodyRead_ = false;
  bool keepAlive_ = false;
  int status_ = 0;
  int bytesSent_ = 0;
};

}  // namespace emberd
