// HTTPServer: the built-in web server that answers one request of the client port, pages built from
// templates and filled in from their recipes.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "foundation/FileCache.h"
#include "foundation/String.h"
#include "foundation/StringBuffer.h"
#include "net/PrintWriter.h"
#include "net/Socket.h"
#include "web/AcceptLanguage.h"
#include "web/HTTPRequest.h"
#include "web/PageParts.h"

namespace emberd {

class PageRecipe;

/// The built-in web server: answers exactly one HTTP/1.0 request on a connection of the client
/// port. The web root is the configuration directory; pages (".html", ".jnlp") are templates
/// that get the fragments "head", "header" and "footer", variables such as @SERVER@, the
/// generated status and configuration parts (see PageParts) and translated <i18n> texts. The
/// accounts file, the configuration file, the export directory and the translation tables,
/// which live in the same directory, are never served.
class HTTPServer {
 public:
  /// What run() did with the connection.
  enum class Outcome {
    answered,         ///< a response was sent (or the method was refused)
    commandProtocol,  ///< the method was "KLNX": the caller now runs the command protocol
  };

  /// How long a connection of the JSON API that stays open waits in its thread for the
  /// client's next request.
  static constexpr int kKeepAliveMillis = 1000;

  /// `socket` is not owned.
  explicit HTTPServer(Socket* socket);

  /// Reads one request and answers it. A malformed request throws its parse error and gets no
  /// response. For "KLNX" nothing is sent and Outcome::commandProtocol is returned: the caller
  /// runs the protocol handler on the same socket exactly as for a silent client.
  [[nodiscard]] Outcome run();
  /// After run() gave Outcome::commandProtocol: whether the request line ended in a lone CR
  /// (see HTTPRequest::lineFeedMayFollow). What the client sent behind the request line is
  /// still in the socket's input stream, its first command lines.
  bool commandLineFeedMayFollow() const { return commandLineFeedMayFollow_; }
  /// Reads the request from the socket (for the status port, which answers by itself).
  HTTPRequest readRequest();
  /// What run() does once the request is read, for a request parsed already (from the bytes
  /// that arrived on the connection); the answer goes to `writer`. A GET or HEAD request is
  /// routed in place: its URI is the one served afterwards.
  [[nodiscard]] Outcome respond(HTTPRequest& request, PrintWriter& writer);
  /// Whether the connection stays open for a next request: the answer of the JSON API said so
  /// (see ApiExchange::keepsAlive). Every other answer ends the connection.
  bool keepsAlive() const { return keepsAlive_; }
  /// Whether the answer to `request` is built in memory (a page, a status document, an
  /// error), judged by its URI alone; false when it may be a file, which is sent as it is
  /// read and may be large, and for the JSON API, whose requests may read a body, check a
  /// password or wait for the spool.
  static bool answerIsBuilt(const HTTPRequest& request);
  /// Whether `request` is the "KLNX" line that hands the connection to the command protocol.
  static bool startsCommandProtocol(const HTTPRequest& request);
  /// Holds the access log line of the answer back until writeAccessLog(), for a caller that
  /// collects the answer and sends it later: the line is written once it has gone, as it is
  /// when the answer is written directly.
  void deferAccessLog() { accessLogDeferred = true; }
  /// Writes the access log line held back, if any.
  void writeAccessLog();
  /// The GET/HEAD answer for a routed request; throws when the page or file is missing.
  void serve(HTTPRequest& request, PrintWriter& writer);

  /// The URI with repeated "/" collapsed and "/./" segments dropped.
  static String normalizePath(const String& uri);
  /// Applies the routing rules; false when the URI is refused (404). May rewrite the URI.
  static bool route(HTTPRequest& request);

  /// The content of the best language variant of the file at `path` (path.html gives
  /// path_ll.html, path_ll_CC.html). Throws "Cannot open <path>".
  static StringBuffer* readLocalized(const AcceptLanguage& languages, const String& path);
  /// Replaces the <i18n>key</i18n> texts of `page` from the translation tables (at most 1000).
  static void translate(const AcceptLanguage& languages, StringBuffer& page);
  /// Replaces every occurrence of `text`, left to right, never inside an inserted replacement.
  static void replaceAll(StringBuffer& page, const char* text, const String& replacement);
  /// Text from clients made safe for a page: &, <, > and " become entities.
  static String escapeHTML(const String& text);

  /// Status pages built since start (informational).
  static std::atomic<int> statusPageCount;

 private:
  void answer(HTTPRequest& request, PrintWriter& writer);
  /// `moment` is the look at the page files' watch that the request's answers are as of.
  void buildPage(HTTPRequest& request, const String& path, int interval, FileCache::Moment& moment,
                 StringBuffer& page);
  /// The steps that build a page from its template; `statusNumber` is the status page's
  /// number when it is taken already, else 0.
  void buildPageSteps(HTTPRequest& request, const String& path, int interval, int statusNumber,
                      StringBuffer& page);
  /// Everything but the files and parts that a page's building depends on.
  static std::string recipeKey(const HTTPRequest& request, const String& path, int interval);
  static void fillIn(const PageRecipe& recipe, int statusNumber, StringBuffer& page);
  /// The status tables; `number` is the page's number, or 0 to take the next.
  static void insertStatus(int number, StringBuffer& page);
  static void insertFragments(const AcceptLanguage& languages, int interval, StringBuffer& page);
  static void insertDateAndTime(StringBuffer& page);
  /// `level` 4 for the quiet lines of the API's stored files, which come once for every file.
  void logAccess(const HTTPRequest& request, int status, int bytesSent, int level = 1);
  /// Hands a request of the JSON API to the installed ApiService (503 while there is none).
  void serveApi(HTTPRequest& request, PrintWriter& writer);
  /// Answers /status.json and /metrics from the status page's source; false for any other
  /// URI (and while the status page has no source).
  bool serveStatusDocument(HTTPRequest& request, PrintWriter& writer);
  /// The job id of "/jobs/ID/<ending>"; 0 for any other path.
  static int reportJobId(std::string_view path, std::string_view ending);
  /// The finished jobs a status document is asked to show ("?history=N", at most 1000); the
  /// usual number without a valid one.
  static size_t historyAsked(std::string_view uri);

  /// One access log line's parts, but for the time, which is that of writing it.
  struct AccessRecord {
    std::string host;
    std::string method;
    std::string uri;
    std::string protocol;
    int status = 0;
    int bytesSent = 0;
    int level = 1;
  };
  void writeAccessLine(const AccessRecord& record);

  Socket* socket;
  bool accessLogDeferred = false;
  bool commandLineFeedMayFollow_ = false;
  bool keepsAlive_ = false;
  std::unique_ptr<AccessRecord> heldAccess;
};

}  // namespace emberd
