// HTTPRequest: parsing the request line and the headers the web server uses from a connection's
// input.
#include "web/HTTPRequest.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "web/RequestTokenizer.h"

namespace emberd {

namespace {
using Token = RequestTokenizer::Token;
// Reads one request from the connection's input, token by token, and stops as early as the method
// allows. The constructor takes the request line in order and decides from method and URI whether
// headers are read at all; the nested Parser then fills in the host, the languages and, for API
// requests, apiHeaders_. Malformed input ends the construction with a thrown Exception pointer,
// which the catcher has to delete.
constexpr const char* kTopic = "HTTPRequest";

String expectWord(RequestTokenizer& tokenizer, const char* error) {
  if (tokenizer.nextToken() != Token::word) throw new Exception("%s", error);
  return tokenizer.text();
}

// readValue() drops a header missing from this list, and apiHeader() then reports it as absent.
// Entries must be lower case, since they become the stored names.
constexpr const char* kApiHeaders[] = {
    "content-length", "cookie",     "authorization",     "x-csrf-token",  "content-type",
    "expect",         "connection", "transfer-encoding", "x-emberd-mode", "x-emberd-mtime"};

/// The name as the API asks for it (lower case) when it is one the API reads, else empty.
std::string apiHeaderName(const String& name) {
  for (const char* known : kApiHeaders) {
    if (name.equalsIgnoreCase(known)) return known;
  }
  return {};
}

/// Credentials and cookies never reach the log, not even its debug lines.
bool isSecret(const std::string& apiName) {
  return apiName == "cookie" || apiName == "authorization" || apiName == "x-csrf-token";
}

bool isApiMethod(const String& method) {
  for (const char* known : {"GET", "HEAD", "POST", "PUT", "DELETE"}) {
    if (method.equalsIgnoreCase(known)) return true;
  }
  return false;
}
}  // namespace

/// Reads the header lines after the request line; keeps Host and Accept-Language.
class HTTPRequest::Parser {
 public:
  Parser(HTTPRequest& request, RequestTokenizer& tokenizer)
      : request(request), tokenizer(tokenizer) {}

  void readHeaders(bool keepApiHeaders) {
    keepApiHeaders_ = keepApiHeaders;
    for (;;) {
      Token token = tokenizer.nextToken();
      // A line end where a name should be is the blank line that closes the headers.
      if (token == Token::endOfLine) return;
      String name = token == Token::word ? tokenizer.text() : String();
      if (tokenizer.nextToken() != Token::word || !tokenizer.textEquals(":")) {
        throw new Exception(": expected");
      }
      readValue(name);
    }
  }

 private:
  void readValue(const String& name) {
    bool isHost = name.equalsIgnoreCase("Host");
    bool isLanguages = name.equalsIgnoreCase("Accept-Language");
    bool tracing = log.debugEnabled(kTopic);
    const std::string apiName = keepApiHeaders_ ? apiHeaderName(name) : std::string();
    std::string kept;
    StringBuffer value;
    // A header without a value skips this block, its line end already used up; one the API reads
    // is still stored, with an empty text.
    if (tokenizer.nextToken() == Token::word) {
      String first = tokenizer.text();
      if (tracing) value.append(first.cString());
      if (isHost) request.host = first;
      if (isLanguages) request.acceptLanguage.add(first.cString());
      if (!apiName.empty()) kept.append(first.cString(), static_cast<size_t>(first.length()));
      int further = 0;
      while (tokenizer.nextToken() == Token::word) {
        // The loop goes on to the end of the line, or the remaining words would be read as the
        // next header's name. The first word is not counted, so at most 1001 are kept.
        if (further == kMaxValueWords) continue;  // read and dropped
        ++further;
        String word = tokenizer.text();
        if (tracing) {
          value.append(' ');
          value.append(word.cString());
        }
        if (isLanguages && !word.equals(",")) request.acceptLanguage.add(word.cString());
        if (!apiName.empty()) {
          kept.append(" ").append(word.cString(), static_cast<size_t>(word.length()));
        }
      }
    }
    if (!apiName.empty() && request.apiHeader(apiName.c_str()) == nullptr) {
      request.apiHeaders_.emplace_back(apiName, std::move(kept));
    }
    if (tracing) {
      log.debug(kTopic, "- <%s> <%s>", name.cString(), isSecret(apiName) ? "..." : value.data());
    }
  }

  bool keepApiHeaders_ = false;

  HTTPRequest& request;
  RequestTokenizer& tokenizer;
};

HTTPRequest::HTTPRequest(BufferedInputStream* in, int timeoutMillis) {
  RequestTokenizer tokenizer(in, timeoutMillis);
  method = expectWord(tokenizer, "method expected");
  if (method.equalsIgnoreCase("KLNX")) {
    lineFeedMayFollow_ = tokenizer.skipRestOfLine();
    return;
  }
  // True just for POST, PUT and DELETE: isApiMethod() accepts GET and HEAD too, which the first
  // test takes out.
  const bool changes = !isGetOrHead() && isApiMethod(method);
  if (!isGetOrHead() && !changes) return;
  uri = expectWord(tokenizer, "URI expected");
  // Tested with the closing slash, so "/api" and "/apis" are page URIs.
  isApi_ = uri.startsWith("/api/");
  // Other methods than GET and HEAD are only the API's: for a page they are refused as they
  // come.
  if (changes && !isApi_) return;
  // A request line of only method and URI fails here, as the line end is no word.
  protocol = expectWord(tokenizer, "protocol expected");
  if (tokenizer.nextToken() != Token::endOfLine) throw new Exception("EOL expected");
  // isApi_ must be set by now, as it decides whether the API's headers are kept or dropped.
  Parser(*this, tokenizer).readHeaders(isApi_);
}

const std::string* HTTPRequest::apiHeader(const char* lowerCaseName) const {
  for (const auto& [name, value] : apiHeaders_) {
    // An exact comparison: asking for "Cookie" instead of "cookie" finds nothing.
    if (name == lowerCaseName) return &value;
  }
  return nullptr;
}

bool HTTPRequest::isGetOrHead() const {
  return method.equalsIgnoreCase("GET") || method.equalsIgnoreCase("HEAD");
}

}  // namespace emberd
