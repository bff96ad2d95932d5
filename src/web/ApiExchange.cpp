// ApiExchange: the request's parts the API reads, the reading of a bounded body and the writing
// of the one response.
#include "web/ApiExchange.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "foundation/DecimalNumber.h"
#include "net/BufferedInputStream.h"
#include "net/PrintWriter.h"
#include "net/Socket.h"

namespace emberd {

namespace {
// Gives a service its view of one parsed request and writes the single answer. Headers come from
// the request, body bytes from the socket's input. contentLength() drives both readBody(), which
// turns away unusable lengths before it allocates, and respond(), which weighs it with bodyRead_
// to decide whether the connection may carry another request. A body must therefore be read, or
// reported as read, before respond() runs. A nonzero status_ marks the answer as given and blocks
// a second one or a late interim one.
std::string upperCase(const String& text) {
  std::string upper(text.cString(), static_cast<size_t>(text.length()));
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return upper;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}
}  // namespace

ApiExchange::ApiExchange(HTTPRequest& request, Socket& socket, PrintWriter& writer)
    : request_(request), socket_(socket), writer_(writer), method_(upperCase(request.getMethod())) {
  const String& uri = request.getURI();
  std::string_view text(uri.cString(), static_cast<size_t>(uri.length()));
  // Without a query find() gives npos, the largest size_t, and min() takes the whole URI:
  // "/api/x?y=1" and "/api/x" both give "/api/x".
  path_ = std::string(text.substr(0, std::min(text.find('?'), text.size())));
}

// "a=1; emberd_session=..." (the request reader gives the words joined by blanks).
std::string ApiExchange::cookie(std::string_view name) const {
  const std::string* line = header("cookie");
  if (line == nullptr) return {};
  std::string_view rest(*line);
  while (!rest.empty()) {
    const size_t end = std::min(rest.find(';'), rest.size());
    std::string_view pair = trimmed(rest.substr(0, end));
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    const size_t equals = pair.find('=');
    // Splits at the first "=", so a value may hold more of them: "t=ab==" gives "ab==". A piece
    // without "=" is passed over, and of two cookies with one name the first wins.
    if (equals != std::string_view::npos && trimmed(pair.substr(0, equals)) == name) {
      return std::string(trimmed(pair.substr(equals + 1)));
    }
  }
  return {};
}

std::string ApiExchange::peerAddress() const {
  const String& address = socket_.getHostAddress();
  return std::string(address.cString(), static_cast<size_t>(address.length()));
}

bool ApiExchange::secure() const { return socket_.isSecure(); }

long long ApiExchange::contentLength() const {
  const std::string* chunked = header("transfer-encoding");
  // Chunks win over a Content-Length sent beside them, whose number would not describe the bytes
  // that follow.
  if (chunked != nullptr) return kNoLength;
  const std::string* length = header("content-length");
  if (length == nullptr) return kNoLength;
  std::optional<long long> parsed = parseDecimal(*length, 0);
  return parsed ? *parsed : kBadLength;
}

// The request reader's peeks leave a mark, which would keep every read of the body in the
// buffer's small pieces.
BufferedInputStream& ApiExchange::body() {
  BufferedInputStream& input = *socket_.getInputStream();
  input.unmark();
  return input;
}

void ApiExchange::allowBody() {
  const std::string* expect = header("expect");
  if (expect == nullptr || continueSent_ || responded()) return;
  continueSent_ = true;
  if (strcasecmp(expect->c_str(), "100-continue") != 0) return;
  writer_.print("HTTP/1.1 100 Continue\r\n\r\n");
}

bool ApiExchange::readBody(std::string& text, long long limit) {
  const long long length = contentLength();
  // Both negative constants fail here too. The limit is checked before resize(), so a header alone
  // cannot make the server allocate more than that.
  if (length < 0 || length > limit) return false;
  // Must come before the first read: a client waiting for the interim answer sends nothing, and
  // both sides would wait.
  allowBody();
  text.resize(static_cast<size_t>(length));
  size_t got = 0;
  while (got < text.size()) {
    const int n = body().read(text.data() + got, static_cast<int>(text.size() - got));
    // The input ended or failed: bodyRead_ stays false, so respond() will close the connection.
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  bodyRead_ = true;
  return true;
}

void ApiExchange::respond(int status, const std::string& content,
                          const std::vector<std::string>& headerLines, const char* type) {
  if (responded()) return;
  // Set before the write, so that an exception from the writer cannot lead to a second answer.
  status_ = status;
  const std::string* connection = header("connection");
  // The Transfer-Encoding check is needed because contentLength() gives kNoLength for chunks too.
  // A PUT with 10 unread bytes answered by 200 must close, or those bytes would be taken for the
  // next request line; kBadLength closes as well.
  const bool bodyDone = bodyRead_ || (header("transfer-encoding") == nullptr &&
                                      (contentLength() == 0 || contentLength() == kNoLength));
  keepAlive_ = status < 300 && bodyDone && request_.getProtocol().equals("HTTP/1.1") &&
               (connection == nullptr || strcasecmp(connection->c_str(), "close") != 0);
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
  // An empty 200 still says "Content-Length: 0", without which a client on an open connection
  // could not tell where the answer ends.
  if (!content.empty() || status != 204) {
    head += std::string("Content-Type: ") + type + "\r\n";
    head += "Content-Length: " + std::to_string(content.size()) + "\r\n";
  }
  head += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
  if (!keepAlive_) head += "Connection: close\r\n";
  for (const std::string& line : headerLines) head += line + "\r\n";
  head += "\r\n";
  // One write: a small answer goes out in one packet.
  if (!request_.getMethod().equalsIgnoreCase("HEAD")) head += content;
  writer_.write(head.data(), 0, static_cast<int>(head.size()));
  bytesSent_ = static_cast<int>(content.size());
}

const char* ApiExchange::reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    // A status without a case here still goes out, named "Error".
    default: return "Error";
  }
}

}  // namespace emberd
