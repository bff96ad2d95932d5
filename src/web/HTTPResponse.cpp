// HTTPResponse: the status texts, the header lines, the error and redirect answers, and sending a
// response with its file.
#include "web/HTTPResponse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "foundation/BuildConstants.h"
#include "foundation/Exception.h"

namespace emberd {

namespace {
// Builds one HTTP/1.0 answer and writes it out. The optional header lines are stored complete with
// name and line end, so headerText() only joins them, and one never set is an empty text that
// leaves no trace. send() writes header and body together and then the file in blocks, while
// sendHeader() stops after the header. The error factories set the status before they make the
// page, because the page quotes it.
const char* const kCRLF = "\r\n";

struct TypeByEnding {
  const char* ending;
  const char* type;
};
constexpr TypeByEnding kTypes[] = {
    {".html", "text/html"},        {".ico", "image/x-icon"},
    {".jar", "application/x-jar"}, {".jnlp", "application/x-java-jnlp-file"},
    {".png", "image/png"},         {".gif", "image/gif"},
    {".java", "text/plain"},       {".txt", "text/plain"},
    {".js", "text/javascript"},    {".css", "text/css"},
};

const char* contentTypeFor(const String& path) {
  // A path with none of these endings, such as "a.zip", goes out as plain bytes.
  for (const TypeByEnding& entry : kTypes) {
    if (path.endsWith(entry.ending)) return entry.type;
  }
  return "application/octet-stream";
}

String headerLine(const char* name, const char* value) {
  return String(&(emptyString + name + ": " + value + kCRLF));
}
}  // namespace

HTTPResponse::HTTPResponse()
    : statusText("OK"), contentType(headerLine("Content-Type", "application/octet-stream")) {}

// The descriptor is moved, so deleting the other response leaves the file open for this one. The
// argument must come from new and may not be used afterwards.
HTTPResponse::HTTPResponse(HTTPResponse* other)
    : status(other->status),
      statusText(other->statusText),
      location(other->location),
      contentLength(other->contentLength),
      contentType(other->contentType),
      body(other->body),
      file(std::move(other->file)),
      bytesSent(other->bytesSent) {
  delete other;
}

HTTPResponse::~HTTPResponse() = default;

void HTTPResponse::setStatus(int code) {
  status = code;
  switch (code) {
    case 200: statusText.assign("OK"); break;
    case 301: statusText.assign("Moved Permanently"); break;
    case 404: statusText.assign("Not Found"); break;
    case 501: statusText.assign("Not Implemented"); break;
    // Any other code keeps the earlier text, so a new status needs its own case here.
    default: break;
  }
}

void HTTPResponse::setLocation(const String& url) {
  location = String(&(emptyString + "Location: " + url + kCRLF));
}

void HTTPResponse::setBody(const String& text, const char* type) {
  contentLength = String(&(emptyString + "Content-Length: " + text.length() + kCRLF));
  contentType = headerLine("Content-Type", type);
  body = text;
}

void HTTPResponse::setFile(const String& path) {
  // Opened into a local first: when that fails, the exception leaves the response's earlier file
  // and header lines as they were. O_CLOEXEC keeps the descriptor out of programs the process
  // starts.
  Descriptor opened(open(path.cString(), O_RDONLY | O_CLOEXEC));
  if (!opened) throw new Exception("Cannot open %s", path.cString());
  file = std::move(opened);  // closes a file set before
  struct stat info;
  long long size = fstat(file.get(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
  contentLength = String(&(emptyString + "Content-Length: " + size + kCRLF));
  contentType = headerLine("Content-Type", contentTypeFor(path));
}

String* HTTPResponse::errorPage() const {
  String& page = emptyString + "<html>\n" + "<head><title>" + statusText + "</title></head>\n" +
                 "<body><h1>Error " + status + ": " + statusText + "</h1></body>\n" + "</html>\n";
  return new String(&page);
}

String HTTPResponse::headerText() const {
  return String(&(emptyString + "HTTP/1.0 " + status + " " + statusText + kCRLF + location +
                  "Server: " + kProductName + "/" + kVersion + kCRLF + "Connection: close" + kCRLF +
                  contentLength + contentType + kCRLF));
}

// Content-Length still tells the size of the content that is left out, while bytesSent stays 0.
void HTTPResponse::sendHeader(PrintWriter& writer) {
  writer.print(headerText());
  writer.flush();
}

// Header and body leave in one write: a second write costs another system call, and its
// segment could wait for the peer to acknowledge the header's.
void HTTPResponse::send(PrintWriter& writer) {
  String header = headerText();
  StringBuffer message(header.length() + body.length());
  message.append(header.cString(), header.length());
  message.append(body.cString(), body.length());
  writer.print(message);
  // Counts content only; the header's bytes are left out.
  bytesSent = body.length();
  if (file) {
    char block[kFileBlock];
    for (;;) {
      ssize_t got = ::read(file.get(), block, sizeof block);
      // A signal that interrupts the read is no end of the file, so it is tried again.
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      // Writes what was read, not the block size: a file of 10000 bytes goes as 4096, 4096 and
      // 1808.
      writer.write(block, 0, static_cast<int>(got));
      bytesSent += static_cast<int>(got);
    }
  }
  writer.flush();
}

HTTPResponse* HTTPResponse::withErrorPage(int code) {
  auto* response = new HTTPResponse();
  response->setStatus(code);
  // errorPage() hands over a new String, which is freed here when the function ends; the response
  // itself passes to the caller.
  std::unique_ptr<String> page(response->errorPage());
  response->setBody(*page, "text/html");
  return response;
}

HTTPResponse* HTTPResponse::redirect(const String& url) {
  HTTPResponse* response = withErrorPage(301);
  // The target stands only in the Location line; the page says just "Error 301: Moved
  // Permanently".
  response->setLocation(url);
  return response;
}

HTTPResponse* HTTPResponse::notFound() { return withErrorPage(404); }

HTTPResponse* HTTPResponse::notImplemented() { return withErrorPage(501); }

}  // namespace emberd
