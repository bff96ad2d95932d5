// HTTPRequest: parsing the request line and the headers the web server uses from a connection's
// input.
#include "web/HTTPRequest.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "web/RequestTokenizer.h"

namespace emberd {

namespace {
using Token = RequestTokenizer::Token;
constexpr const char* kTopic = "HTTPRequest";

String expectWord(RequestTokenizer& tokenizer, const char* error) {
  if (tokenizer.nextToken() != Token::word) throw new Exception("%s", error);
  return tokenizer.text();
}
}  // namespace

/// Reads the header lines after the request line; keeps Host and Accept-Language.
class HTTPRequest::Parser {
 public:
  Parser(HTTPRequest& request, RequestTokenizer& tokenizer)
      : request(request), tokenizer(tokenizer) {}

  void readHeaders() {
    for (;;) {
      Token token = tokenizer.nextToken();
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
    StringBuffer value;
    if (tokenizer.nextToken() == Token::word) {
      String first = tokenizer.text();
      if (tracing) value.append(first.cString());
      if (isHost) request.host = first;
      if (isLanguages) request.acceptLanguage.add(first.cString());
      int further = 0;
      while (tokenizer.nextToken() == Token::word) {
        if (further == kMaxValueWords) continue;  // read and dropped
        ++further;
        String word = tokenizer.text();
        if (tracing) {
          value.append(' ');
          value.append(word.cString());
        }
        if (isLanguages && !word.equals(",")) request.acceptLanguage.add(word.cString());
      }
    }
    if (tracing) log.debug(kTopic, "- <%s> <%s>", name.cString(), value.data());
  }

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
  if (!isGetOrHead()) return;
  uri = expectWord(tokenizer, "URI expected");
  protocol = expectWord(tokenizer, "protocol expected");
  if (tokenizer.nextToken() != Token::endOfLine) throw new Exception("EOL expected");
  Parser(*this, tokenizer).readHeaders();
}

bool HTTPRequest::isGetOrHead() const {
  return method.equalsIgnoreCase("GET") || method.equalsIgnoreCase("HEAD");
}

}  // namespace emberd
