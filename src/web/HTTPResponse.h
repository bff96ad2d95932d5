// HTTPResponse: one HTTP/1.0 response, its status line, header lines and content.
#pragma once

#include "foundation/Descriptor.h"
#include "foundation/String.h"
#include "net/PrintWriter.h"

namespace emberd {

/// One HTTP/1.0 response: status line, a fixed set of header lines ("Connection: close"
/// always) and content, which is a text body followed by the bytes of an open file, if any.
/// Made on the heap (the factories, or the web server), sent once and deleted; deleting it
/// closes its file.
class HTTPResponse {
 public:
  static constexpr int kFileBlock = 4096;

  /// 200 "OK", type "application/octet-stream", no body, no file.
  HTTPResponse();
  /// Takes over the content and open file of the heap response `other` and deletes it.
  explicit HTTPResponse(HTTPResponse* other);
  ~HTTPResponse();
  HTTPResponse(const HTTPResponse&) = delete;
  HTTPResponse& operator=(const HTTPResponse&) = delete;

  /// Stores the code; 200, 301, 404 and 501 also set their status text.
  void setStatus(int code);
  void setLocation(const String& url);
  void setBody(const String& text, const char* contentType);
  /// Sends the file after the body, typed by its ending; throws "Cannot open <path>".
  void setFile(const String& path);

  /// A new String with the HTML error page of the current status.
  String* errorPage() const;
  void sendHeader(PrintWriter& writer);
  void send(PrintWriter& writer);

  int getStatus() const { return status; }
  const String& getStatusText() const { return statusText; }
  int getBytesSent() const { return bytesSent; }

  /// New heap responses whose body is their HTML error page.
  static HTTPResponse* redirect(const String& url);
  static HTTPResponse* notFound();
  static HTTPResponse* notImplemented();

 private:
  static HTTPResponse* withErrorPage(int code);
  /// The status line and the header lines, ending with the blank line.
  String headerText() const;

  int status = 200;
  String statusText;
  String location;
  String contentLength;
  String contentType;
  String body;
  Descriptor file;  // sent after the body; none when closed
  int bytesSent = 0;
};

}  // namespace emberd
