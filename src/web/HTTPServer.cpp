// The built-in web server. A connection of the client port whose client speaks first is
// handed here by the connection thread; one request is read (HTTPRequest), routed, and
// answered (HTTPResponse) on a PrintWriter over the socket. The web root is the configuration
// directory, which also holds files that must never leave the machine (accounts, the
// configuration file, the export directory, the translation tables): routing normalises the
// path first and refuses those before any path is built. Pages are templates filled by the
// pipeline in buildPage, in a fixed order, so that fragments may use variables and <i18n>
// texts themselves. The method "KLNX" hands the connection to the command protocol.
#include "web/HTTPServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "config/Config.h"
#include "foundation/BuildConstants.h"
#include "foundation/DecimalNumber.h"
#include "foundation/Exception.h"
#include "foundation/FileCache.h"
#include "foundation/FilePath.h"
#include "foundation/Log.h"
#include "web/ApiExchange.h"
#include "web/ApiService.h"
#include "web/HTTPResponse.h"
#include "web/PageParts.h"
#include "web/PageRecipe.h"
#include "web/Status.h"
#include "web/StatusDocuments.h"

namespace emberd {

std::atomic<int> HTTPServer::statusPageCount{0};

namespace {
constexpr const char* kTopic = "HTTPServer";
constexpr int kMaxTranslations = 1000;

const char* configDir() { return config.configDir ? config.configDir->cString() : ""; }

String inConfigDir(const char* name) { return String(&(emptyString + configDir() + "/" + name)); }

/// Templates, fragments and translation tables, read again only when they change, and the
/// existence checks of the pages' files.
FileCache pageFiles;

bool fileExists(const String& path) {
  FileCache::Moment moment = pageFiles.now();
  bool exists = pageFiles.exists(path.cString(), moment);
  if (PageRecipe* recipe = PageRecipe::recording()) recipe->noteExists(path.cString(), exists);
  return exists;
}

/// The whole file; throws "Cannot open <path>".
FileCache::Contents readCached(const String& path) {
  FileCache::Contents contents = pageFiles.read(path.cString());
  if (!contents) throw new Exception("Cannot open %s", path.cString());
  if (PageRecipe* recipe = PageRecipe::recording()) recipe->noteFile(path.cString(), contents);
  return contents;
}

/// A generated part of the page, noted by the recipe being recorded.
String buildPart(PageParts::Builder builder) {
  std::string part;
  PageParts::build(builder, part);
  if (PageRecipe* recipe = PageRecipe::recording()) recipe->notePart(builder, part);
  auto buffer = std::make_unique<StringBuffer>(static_cast<int>(part.size()));
  buffer->append(part.data(), static_cast<int>(part.size()));
  return String(buffer.release());
}

/// `value`, or while a recipe is recorded the placeholder for `hole`.
String holeValue(PageRecipe::Hole hole, const String& value) {
  if (PageRecipe::recording() == nullptr) return value;
  return String(PageRecipe::placeholder(hole).c_str());
}

/// A page marker whose value the recipe being recorded cannot replay: the recipe is spoiled
/// when the page holds it.
bool containsUnreplayable(const StringBuffer& page, const char* marker) {
  bool found = page.indexOf(marker) >= 0;
  if (found) {
    if (PageRecipe* recipe = PageRecipe::recording()) recipe->spoil();
  }
  return found;
}

/// The file when it exists, else null; throws "Cannot open <path>" when it exists and cannot
/// be read. One look at the file when it is kept already (an existence check and a read would
/// be two).
FileCache::Contents readIfThere(const String& path) {
  FileCache::Contents contents = pageFiles.read(path.cString());
  if (contents) {
    if (PageRecipe* recipe = PageRecipe::recording()) recipe->noteFile(path.cString(), contents);
    return contents;
  }
  if (fileExists(path)) throw new Exception("Cannot open %s", path.cString());
  return nullptr;
}

StringBuffer* newBuffer(const FileCache::Contents& contents) {
  auto content = std::make_unique<StringBuffer>(static_cast<int>(contents->size()));
  content->append(contents->data(), static_cast<int>(contents->size()));
  return content.release();
}

/// The whole file in a new buffer; throws "Cannot open <path>".
StringBuffer* readWholeFile(const String& path) { return newBuffer(readCached(path)); }

/// The texts of the local time that every answer shows (the page's date and time, whether
/// built or filled into a recipe, and the access log line), made again in each thread only when the
/// second changed: the conversion takes the C library's time zone lock, which all threads share.
struct ClockTexts {
  std::time_t second = -1;
  char year[16] = {};   // "%d"
  char month[16] = {};  // "%02d"
  char day[16] = {};
  char time[32] = {};   // "hh:mm:ss"
  char stamp[64] = {};  // the access log's "yyyy-mm-dd hh:mm:ss"
};

const ClockTexts& clockTextsNow() {
  thread_local ClockTexts texts;
  const std::time_t now = std::time(nullptr);
  if (now == texts.second) return texts;
  std::tm local{};
  localtime_r(&now, &local);
  std::snprintf(texts.year, sizeof texts.year, "%d", local.tm_year + 1900);
  std::snprintf(texts.month, sizeof texts.month, "%02d", local.tm_mon + 1);
  std::snprintf(texts.day, sizeof texts.day, "%02d", local.tm_mday);
  std::snprintf(texts.time, sizeof texts.time, "%02d:%02d:%02d", local.tm_hour, local.tm_min,
                local.tm_sec);
  std::snprintf(texts.stamp, sizeof texts.stamp, "%d-%02d-%02d %02d:%02d:%02d",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec);
  texts.second = now;
  return texts;
}

bool contains(const StringBuffer& page, const char* text) { return page.indexOf(text) >= 0; }

/// The "Kindler/4netscape.html" page needs the Swing archive; without it the page that says so.
void routeNetscapePage(String& uri) {
  if (uri.equals("/Kindler/4netscape.html") &&
      !fileExists(inConfigDir("/Kindler/4netscape/swing.jar"))) {
    uri.assign("/Kindler/4netscape/swing.html");
  }
}

/// The name of the configuration file inside configDir, when it lives there.
std::string_view textOf(const String& text) {
  return std::string_view(text.cString(), static_cast<size_t>(text.length()));
}

/// The ending of a job's report page, "/jobs/ID/report.html".
constexpr std::string_view kReportPage = "/report.html";

/// The URI's path: all before a query.
std::string_view pathOf(const String& uri) {
  std::string_view text = textOf(uri);
  return text.substr(0, std::min(text.find('?'), text.size()));
}

/// The configuration file's name below the configuration directory; empty when it lies
/// elsewhere.
std::string_view configFileName() {
  if (!config.configFile || !config.configDir || config.configDir->length() == 0) return {};
  std::string_view file = textOf(*config.configFile);
  // As a C string: a directory text with a zero byte in it counts only up to there.
  std::string_view directory = config.configDir->cString();
  if (!file.starts_with(directory)) return {};
  return file.substr(directory.size());
}

/// Whether the URI is "/" + the configuration file's name, or lies below it.
bool namesConfigFile(const String& uri) {
  std::string_view name = configFileName();
  if (name.empty()) return false;
  std::string_view text = textOf(uri);
  if (text.size() <= name.size() || text[0] != '/' || text.substr(1, name.size()) != name)
    return false;
  return text.size() == name.size() + 1 || text[name.size() + 1] == '/';
}

/// Whether the URI reaches the TLS port's private key (by any name or link), should an
/// administrator have put it below the web root.
bool namesTlsKey(const String& uri) {
  const std::shared_ptr<const Config> values = config.snapshot();
  if (values->tlsKey == nullptr) return false;
  // The file a page request opens: its path without the query, and without closing slashes,
  // which the page files' reading passes over ("/key/" opens "key").
  std::string path(pathOf(uri));
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat asked {};
  struct stat key {};
  return stat(inConfigDir(path.c_str()).cString(), &asked) == 0 &&
         stat(values->tlsKey->cString(), &key) == 0 && asked.st_dev == key.st_dev &&
         asked.st_ino == key.st_ino;
}

/// The configuration page is public unless showConfig is off; then it is as private as the
/// other files whose names begin with "config".
bool refused(const String& uri) {
  const std::shared_ptr<const Config> values = config.snapshot();
  return uri.indexOf("..") >= 0 || !uri.startsWith("/") || uri.startsWith("/accounts") ||
         (uri.startsWith("/config") && (!uri.equals("/config.html") || !values->showConfig)) ||
         uri.startsWith("/export") || uri.startsWith("/messages") || namesConfigFile(uri) ||
         namesTlsKey(uri);
}

/// The index of the line feed that ends the line at `from`, or `length` for a last line
/// without one.
int lineEnd(const char* text, int from, int length) {
  const void* found = std::memchr(text + from, '\n', length - from);
  return found != nullptr ? static_cast<int>(static_cast<const char*>(found) - text) : length;
}

/// Finds the value for `key` in one translation table (lines key=value, blanks around "=", a
/// backslash before the line feed continues the value). False when the table has no line
/// for the key.
bool lookupKey(const char* key, int keyLength, const std::string& table, std::string& value) {
  const char* text = table.data();
  const int length = static_cast<int>(table.size());
  for (int line = 0; line < length; line = lineEnd(text, line, length) + 1) {
    int i = line;
    bool matches = length - i >= keyLength && std::memcmp(text + i, key, keyLength) == 0;
    if (matches) {
      i += keyLength;
      while (i < length && text[i] == ' ') ++i;
      matches = i < length && text[i] == '=';
    }
    if (!matches) continue;
    ++i;
    while (i < length && text[i] == ' ') ++i;
    value.clear();
    for (int segment = i;;) {
      int end = lineEnd(text, i, length);
      value.append(text + i, end - i);
      i = end;
      bool continued = i < length && i > segment && text[i - 1] == '\\';
      if (!continued) break;
      value.pop_back();
      segment = ++i;
      if (i >= length || text[i] == '\n') break;  // an empty continuation line ends it
    }
    return true;
  }
  return false;
}

std::vector<FileCache::Contents> loadTables(const AcceptLanguage& languages) {
  std::vector<String> names;
  for (int i = 0; i < languages.getCount(); ++i) {
    names.push_back(String(&(emptyString + "messages_" + languages.getEntry(i).suffix())));
  }
  names.push_back(String("messages"));
  std::vector<FileCache::Contents> tables;
  for (const String& name : names) {
    if (FileCache::Contents table = readIfThere(inConfigDir(name.cString()))) {
      tables.push_back(std::move(table));
    }
  }
  return tables;
}

String localesText(const AcceptLanguage& languages) {
  String& text = emptyString + "";
  for (int i = 0; i < languages.getCount(); ++i) {
    if (i > 0) text + ", ";
    text + languages.getEntry(i).suffix();
  }
  return String(&text);
}

String refreshHead(int interval) {
  return String(&(emptyString + "<head>\n" + "<meta http-equiv=\"Refresh\" content=\"" + interval +
                  "; url=http://@SERVER@:@PORT@" + "/status.html?interval=" + interval + "\">"));
}

/// "?interval=" digits, read as the status page always has (no check for digits); unsigned
/// arithmetic keeps a long number from overflowing.
int parseInterval(const String& uri) {
  unsigned int interval = 0;
  for (int i = uri.indexOf("=") + 1; i < uri.length(); ++i) {
    interval = interval * 10u + static_cast<unsigned int>(uri.charAt(i) - '0');
  }
  return static_cast<int>(interval);
}
}  // namespace

HTTPServer::HTTPServer(Socket* socket) : socket(socket) {}

HTTPRequest HTTPServer::readRequest() { return HTTPRequest(socket->getInputStream()); }

bool HTTPServer::startsCommandProtocol(const HTTPRequest& request) {
  return !request.isGetOrHead() && request.getMethod().equalsIgnoreCase("KLNX");
}

HTTPServer::Outcome HTTPServer::run() {
  if (log.enabled(4)) log.write(4, emptyString + "HTTPServer::run() start " + socket->getFD());
  HTTPRequest request = readRequest();
  if (startsCommandProtocol(request)) {
    // No answer is written: the connection's writer (a descriptor of its own) is not made.
    commandLineFeedMayFollow_ = request.lineFeedMayFollow();
    log.print(4, "HTTPServer::run() end");
    return Outcome::commandProtocol;
  }
  PrintWriter writer(socket->stream());
  return respond(request, writer);
}

HTTPServer::Outcome HTTPServer::respond(HTTPRequest& request, PrintWriter& writer) {
  Outcome outcome = Outcome::answered;
  if (request.isApi()) {
    serveApi(request, writer);
  } else if (request.isGetOrHead()) {
    if (log.enabled(4)) {  // built only when written: the peer's address costs a system call
      log.write(4, emptyString + socket->getHostAddress() + " <" + request.getMethod() + "> <" +
                       request.getURI() + "> <" + request.getProtocol() + ">");
    }
    answer(request, writer);
  } else if (startsCommandProtocol(request)) {
    outcome = Outcome::commandProtocol;
  } else {
    std::unique_ptr<HTTPResponse> response(HTTPResponse::notImplemented());
    response->send(writer);
  }
  log.print(4, "HTTPServer::run() end");
  return outcome;
}

void HTTPServer::answer(HTTPRequest& request, PrintWriter& writer) {
  if (!route(request)) {
    std::unique_ptr<HTTPResponse> response(HTTPResponse::notFound());
    response->send(writer);
    return;
  }
  try {
    serve(request, writer);
    log.print(4, "HTTPServer::run() OK");
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    log.write(4, emptyString + "HTTPServer: " + owned->message);
    std::unique_ptr<HTTPResponse> response(HTTPResponse::notFound());
    response->send(writer);
  }
}

// Every URI that ends with a page's extension ends up as a page, a directory's index page or
// an error; "/" is the status page.
bool HTTPServer::answerIsBuilt(const HTTPRequest& request) {
  if (request.isApi()) return false;
  if (!request.isGetOrHead()) return true;
  const std::string_view path = pathOf(request.getURI());
  return path.ends_with(".html") || path.ends_with(".jnlp") || path == "/" ||
         path == "/status.json" || path == "/metrics";
}

String HTTPServer::normalizePath(const String& uri) {
  int queryAt = uri.indexOf("?");
  int pathEnd = queryAt >= 0 ? queryAt : uri.length();
  std::string path;
  for (int i = 0; i < pathEnd; ++i) {
    char ch = uri.charAt(i);
    if (ch == '/' && !path.empty() && path.back() == '/') continue;
    path += ch;
    // "/./" (and a closing "/.") says nothing: drop the "./" part.
    if (path.size() >= 3 && path.compare(path.size() - 3, 3, "/./") == 0)
      path.resize(path.size() - 2);
  }
  if (path.size() >= 2 && path.compare(path.size() - 2, 2, "/.") == 0) path.resize(path.size() - 1);
  std::unique_ptr<String> query(uri.substring(pathEnd));
  return String(&(emptyString + path.c_str() + *query));
}

bool HTTPServer::route(HTTPRequest& request) {
  String uri = normalizePath(request.getURI());
  routeNetscapePage(uri);
  if (uri.equals("/") || uri.equals("/index.html")) uri.assign("/status.html");
  // Every job's readable report is the one page, which reads the job's report from the API.
  if (reportJobId(pathOf(uri), kReportPage) > 0) uri.assign("/report.html");
  if (refused(uri)) return false;
  request.setURI(uri);
  return true;
}

size_t HTTPServer::historyAsked(std::string_view uri) {
  constexpr size_t kMostHistory = 1000;
  const size_t query = uri.find('?');
  if (query == std::string_view::npos) return StatusSource::kHistoryShown;
  std::string_view rest = uri.substr(query + 1);
  while (!rest.empty()) {
    const size_t end = rest.find('&');
    const std::string_view pair = rest.substr(0, end);
    if (pair.starts_with("history=")) {
      const std::optional<long long> count =
          parseDecimal(pair.substr(8), 0, static_cast<long long>(kMostHistory));
      if (count) return static_cast<size_t>(*count);
    }
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  return StatusSource::kHistoryShown;
}

bool HTTPServer::serveStatusDocument(HTTPRequest& request, PrintWriter& writer) {
  const std::shared_ptr<const Config> values = config.snapshot();
  const std::string_view path = pathOf(request.getURI());
  const bool json = path == "/status.json";
  if (!json && path != "/metrics") return false;
  StatusSource* source = statusPage.source();
  if (source == nullptr) return false;
  const std::string body =
      json ? StatusDocuments::statusJSON(*source, values->showUsers, time(nullptr),
                                         historyAsked(request.getURI().cString()))
           : StatusDocuments::metrics(*source);
  auto response = std::make_unique<HTTPResponse>();
  response->setBody(String(body.c_str()),
                    json ? StatusDocuments::kJSONType : StatusDocuments::kMetricsType);
  if (request.getMethod().equalsIgnoreCase("HEAD")) {
    response->sendHeader(writer);
  } else {
    response->send(writer);
  }
  logAccess(request, response->getStatus(), response->getBytesSent());
  return true;
}

int HTTPServer::reportJobId(std::string_view path, std::string_view ending) {
  constexpr std::string_view kJobs = "/jobs/";
  if (!path.starts_with(kJobs) || !path.ends_with(ending)) return 0;
  const std::string_view digits =
      path.substr(kJobs.size(), path.size() - kJobs.size() - ending.size());
  const std::optional<long long> id = parseDecimal(digits, 1, INT_MAX);
  return id ? static_cast<int>(*id) : 0;
}

// The service writes the one answer; what it throws before that becomes a 500 of its own.
void HTTPServer::serveApi(HTTPRequest& request, PrintWriter& writer) {
  ApiExchange exchange(request, *socket, writer);
  ApiService* service = ApiService::installed();
  try {
    if (service != nullptr) service->serve(exchange);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    log.write(1, emptyString + "API: " + owned->message);
  }
  if (!exchange.responded()) {
    const bool missing = service == nullptr;
    exchange.respond(missing ? 503 : 500,
                     missing ? R"({"error":"unavailable","message":"the server is starting"})"
                             : R"({"error":"internal","message":"internal error"})");
  }
  keepsAlive_ = exchange.keepsAlive();
  // A stored file's line is quiet, as the protocol's upload commands are: it comes once for
  // every file of a session.
  const bool storedFile = exchange.method() == "PUT" && exchange.status() == 201;
  logAccess(request, exchange.status(), exchange.bytesSent(), storedFile ? 4 : 1);
}

void HTTPServer::serve(HTTPRequest& request, PrintWriter& writer) {
  if (serveStatusDocument(request, writer)) return;
  int interval = 0;
  if (request.getURI().startsWith("/status.html?interval=")) {
    interval = parseInterval(request.getURI());
    request.setURI(String("/status.html"));
  }
  FilePath file(String(&(emptyString + configDir() + "/" + request.getURI())));
  file.normalize();
  String path = file.path();
  // One look at the watch answers for every file of the page.
  FileCache::Moment moment = pageFiles.now();
  if (pageFiles.isDirectory(path.cString(), moment))
    path = String(&(emptyString + path + "/" + "index.html"));

  auto response = std::make_unique<HTTPResponse>();
  bool isPage = path.endsWith(".html") || path.endsWith(".jnlp");
  if (isPage) {
    StringBuffer page;
    buildPage(request, path, interval, moment, page);
    response->setBody(String(page),
                      path.endsWith(".html") ? "text/html" : "application/x-java-jnlp-file");
  } else {
    response->setFile(path);
  }
  if (request.getMethod().equalsIgnoreCase("HEAD")) {
    response->sendHeader(writer);
  } else {
    response->send(writer);
  }
  logAccess(request, response->getStatus(), response->getBytesSent());
}

void HTTPServer::logAccess(const HTTPRequest& request, int status, int bytesSent, int level) {
  auto text = [](const String& from) { return std::string(from.cString(), from.length()); };
  AccessRecord record{text(socket->getHostAddress()),
                      text(request.getMethod()),
                      text(request.getURI()),
                      text(request.getProtocol()),
                      status,
                      bytesSent,
                      level};
  if (accessLogDeferred) {
    heldAccess = std::make_unique<AccessRecord>(std::move(record));
  } else {
    writeAccessLine(record);
  }
}

void HTTPServer::writeAccessLog() {
  if (heldAccess) writeAccessLine(*heldAccess);
  heldAccess.reset();
}

// host - - [yyyy-mm-dd hh:mm:ss] "METHOD uri protocol" status bytes
void HTTPServer::writeAccessLine(const AccessRecord& record) {
  if (!log.enabled(record.level)) return;
  std::string line;
  line.reserve(record.host.size() + record.method.size() + record.uri.size() +
               record.protocol.size() + 64);
  line.append(record.host).append(" - - [").append(clockTextsNow().stamp).append("] \"");
  line.append(record.method).append(" ");
  line.append(record.uri).append(" ").append(record.protocol).append("\" ");
  line.append(std::to_string(record.status)).append(" ").append(std::to_string(record.bytesSent));
  log.printUnawaited(record.level, line);
}

// A page is built once from its template and then, while nothing it was built from changes,
// filled in from its recipe (see PageRecipe): the same bytes without the marker searches. With
// the page building's debug lines asked for, every page is built.
void HTTPServer::buildPage(HTTPRequest& request, const String& path, int interval,
                           FileCache::Moment& moment, StringBuffer& page) {
  if (log.debugEnabled(kTopic)) {
    buildPageSteps(request, path, interval, 0, page);
    return;
  }
  std::string key = recipeKey(request, path, interval);
  PageRecipe* kept = PageRecipe::find(key);
  if (kept != nullptr && kept->stillHolds(pageFiles, moment)) {
    fillIn(*kept, request.getURI().equals("/status.html") ? ++statusPageCount : 0, page);
    return;
  }
  auto recipe = std::make_unique<PageRecipe>(std::move(key));
  {
    PageRecipe::Recording recording(recipe.get());
    buildPageSteps(request, path, interval, 0, page);
  }
  const int number = recipe->takenStatusNumber;
  const bool usable = recipe->finish(page);
  page.remove(0, page.length());
  if (usable) {
    fillIn(*recipe, number, page);
    PageRecipe::keep(std::move(recipe));
  } else {
    buildPageSteps(request, path, interval, number, page);
  }
}

std::string HTTPServer::recipeKey(const HTTPRequest& request, const String& path, int interval) {
  const std::shared_ptr<const Config> values = config.snapshot();
  std::string key;
  auto add = [&key](const char* text, size_t length) {
    key.append(std::to_string(length)).append(":").append(text, length);
  };
  auto addString = [&add](const String& text) {
    add(text.buffer().data(), static_cast<size_t>(text.length()));
  };
  addString(request.getURI());
  addString(path);
  addString(request.getHost());
  key.append(std::to_string(interval)).append(values->showConfig ? "+" : "-");
  add(configDir(), std::strlen(configDir()));
  if (values->logoURL) addString(*values->logoURL);
  key.append(values->logoURL ? "+" : "-").append(std::to_string(values->getActiveInt(key::portNo)));
  const AcceptLanguage& languages = request.getAcceptLanguage();
  for (int i = 0; i < languages.getCount(); ++i) {
    const AcceptLanguage::Entry& entry = languages.getEntry(i);
    key.append(entry.language, 2).append(entry.country, 2);
  }
  return key;
}

// The values as the building writes them: numbers in decimal, month and day in two digits,
// the time as hh:mm:ss.
void HTTPServer::fillIn(const PageRecipe& recipe, int statusNumber, StringBuffer& page) {
  const ClockTexts& now = clockTextsNow();
  const std::string values[PageRecipe::holeCount] = {std::to_string(statusNumber), now.year,
                                                     now.month, now.day, now.time};
  recipe.fill(values, page);
}

void HTTPServer::buildPageSteps(HTTPRequest& request, const String& path, int interval,
                                int statusNumber, StringBuffer& page) {
  const std::shared_ptr<const Config> values = config.snapshot();
  AcceptLanguage& languages = request.getAcceptLanguage();
  const String& uri = request.getURI();
  page.take(readLocalized(languages, path));

  if (uri.equals("/about.html")) {
    String about = buildPart(pageParts.aboutPage);
    page.remove(0, page.length());
    page.append(about.buffer().data(), about.length());
  }
  if (uri.equals("/status.html")) insertStatus(statusNumber, page);
  if (uri.equals("/config.html")) {
    String configPage = values->getConfigPage();
    if (PageRecipe* recipe = PageRecipe::recording()) recipe->noteConfigPage(configPage);
    replaceAll(page, "<!-- config -->", configPage);
  }
  replaceAll(page, "@CONFIGDIR@", values->showConfig ? String(configDir()) : String(""));
  insertFragments(languages, interval, page);
  replaceAll(page, "@AUTHOR@", String(&(emptyString + "<i18n>" + kAuthor + "</i18n>")));
  replaceAll(page, "@AUTHORHOME@", String(kAuthorHome));
  if (values->logoURL) {
    replaceAll(page, "<!-- logo -->",
               String(&(emptyString + "<img align=\"right\" src=\"" + values->logoURL + "\">")));
  }
  if (containsUnreplayable(page, "@LANGUAGE@")) {
    replaceAll(page, "@LANGUAGE@", languages.chooseLanguage());
    replaceAll(page, "@COUNTRY@", languages.getCountry());
  }
  if (contains(page, "@LOCALES@")) replaceAll(page, "@LOCALES@", localesText(languages));
  // The Host header comes from the client: escaped, it can only ever be text on the page.
  if (request.getHost().length() > 0) {
    replaceAll(page, "@SERVER@", escapeHTML(request.getHost()));
  }
  if (contains(page, "@PORT@")) {
    replaceAll(page, "@PORT@", String(&(emptyString + values->getActiveInt(key::portNo))));
  }
  replaceAll(page, "@PRODUCT@", String(kProductName));
  replaceAll(page, "@PROJECTHOME@", String(kProjectHome));
  containsUnreplayable(page, "<!-- StringBuffer");
  replaceAll(page, "<!-- StringBufferExisting -->",
             String(&(emptyString + static_cast<long long>(StringBuffer::alive()))));
  replaceAll(page, "<!-- StringBufferNo -->",
             String(&(emptyString + static_cast<long long>(StringBuffer::created()))));
  replaceAll(page, "@VERSION@", String(kVersion));
  if (contains(page, "<i18n>")) translate(languages, page);
  insertDateAndTime(page);
  if (contains(page, "utf-8")) replaceAll(page, "\xF6", String("\xC3\xB6"));
}

void HTTPServer::insertStatus(int number, StringBuffer& page) {
  if (number == 0) number = ++statusPageCount;
  if (PageRecipe* recipe = PageRecipe::recording()) recipe->takenStatusNumber = number;
  replaceAll(page, "@STATUSNO@",
             holeValue(PageRecipe::statusNumber, String(&(emptyString + number))));
  String problem = buildPart(pageParts.checkServer);
  if (problem.length() > 0) {
    replaceAll(page, "<!-- status -->", problem);
    return;
  }
  replaceAll(page, "<!-- CDROMs -->", buildPart(pageParts.readersTable));
  replaceAll(page, "<!-- connects -->", buildPart(pageParts.connectionsTable));
  replaceAll(page, "<!-- sessions -->", buildPart(pageParts.sessionsTable));
  replaceAll(page, "<!-- store -->", buildPart(pageParts.storeTable));
  replaceAll(page, "<!-- statistics -->", buildPart(pageParts.statisticsTable));
  replaceAll(page, "<!-- writers -->", buildPart(pageParts.writersTable));
}

void HTTPServer::insertFragments(const AcceptLanguage& languages, int interval,
                                 StringBuffer& page) {
  if (contains(page, "<head>")) {
    std::unique_ptr<StringBuffer> head(readLocalized(languages, inConfigDir("/head")));
    if (head->length() > 0) replaceAll(page, "<head>", String(*head));
    if (interval > 0) replaceAll(page, "<head>", refreshHead(interval));
  }
  if (contains(page, "<body>")) {
    std::unique_ptr<StringBuffer> header(readLocalized(languages, inConfigDir("/header")));
    if (header->length() > 0) replaceAll(page, "<body>", String(*header));
    std::unique_ptr<StringBuffer> footer(readLocalized(languages, inConfigDir("/footer")));
    if (footer->length() > 0) replaceAll(page, "</body>", String(*footer));
  }
}

void HTTPServer::insertDateAndTime(StringBuffer& page) {
  const ClockTexts& now = clockTextsNow();
  if (contains(page, "<dd/>")) {
    replaceAll(page, "<yyyy/>", holeValue(PageRecipe::year, String(now.year)));
    replaceAll(page, "<mm/>", holeValue(PageRecipe::month, String(now.month)));
    replaceAll(page, "<dd/>", holeValue(PageRecipe::day, String(now.day)));
  }
  if (contains(page, "<time/>")) {
    replaceAll(page, "<time/>", holeValue(PageRecipe::time, String(now.time)));
  }
}

StringBuffer* HTTPServer::readLocalized(const AcceptLanguage& languages, const String& path) {
  // Only a "." in the file name starts the extension, never one in a directory name.
  int slash = path.lastIndexOf("/");
  int dot = path.lastIndexOf(".");
  if (dot < slash) dot = -1;
  std::unique_ptr<String> base(dot >= 0 ? path.substring(0, dot) : new String(path));
  std::unique_ptr<String> extension(dot >= 0 ? path.substring(dot) : new String());
  for (int i = 0; i < languages.getCount(); ++i) {
    const AcceptLanguage::Entry& entry = languages.getEntry(i);
    String variant(&(emptyString + *base + "_" + entry.suffix() + *extension));
    if (FileCache::Contents found = readIfThere(variant)) return newBuffer(found);
    bool plainEnglish = entry.language[0] == 'e' && entry.language[1] == 'n' && !entry.hasCountry();
    if (plainEnglish) {
      if (FileCache::Contents found = readIfThere(path)) return newBuffer(found);
    }
  }
  return readWholeFile(path);
}

void HTTPServer::translate(const AcceptLanguage& languages, StringBuffer& page) {
  std::vector<FileCache::Contents> tables = loadTables(languages);
  // The text before the last tag handled is final: a translation is inserted at the tag's
  // place, and a new tag can only begin earlier when a deletion or an insertion there joins
  // it together, at most a tag's length less one before that place. So each search goes on
  // from there, finding what a search from the start would, and building a page stays linear
  // in its length.
  const int tagLength = 6;
  int from = 0;
  // Each tag is handled with one edit of the page: the closing tag is searched behind the
  // opening one, and the whole "<i18n>key</i18n>" gives way to the value (or to the bare key).
  const int closeLength = 7;
  std::string value;
  for (int done = 0; done < kMaxTranslations; ++done) {
    int start = page.indexOf("<i18n>", from);
    if (start < 0) return;
    from = start > tagLength - 1 ? start - (tagLength - 1) : 0;
    int keyStart = start + tagLength;
    int close = page.indexOf("</i18n>", keyStart);
    if (close < 0) {
      page.remove(start, keyStart);
      return;
    }
    if (PageRecipe* recipe = PageRecipe::recording()) {
      if (std::memchr(page.data() + keyStart, PageRecipe::kPlaceholderStart, close - keyStart)) {
        recipe->spoil();
      }
    }
    bool found = false;
    for (const auto& table : tables) {
      found = lookupKey(page.data() + keyStart, close - keyStart, *table, value);
      if (found) break;
    }
    if (found) {
      page.remove(start, close + closeLength);
      page.insert(start, value.data(), 0, static_cast<int>(value.size()));
    } else {
      page.remove(close, close + closeLength);
      page.remove(start, keyStart);
    }
  }
}

void HTTPServer::replaceAll(StringBuffer& page, const char* text, const String& replacement) {
  log.debug(kTopic, "replace %d", page.length());
  const int textLength = static_cast<int>(std::strlen(text));
  int found = textLength > 0 ? page.indexOf(text) : -1;
  if (found >= 0) {
    // One pass into a new buffer: the cost stays linear however many occurrences there are.
    auto* result = new StringBuffer(page.length() + replacement.length());
    int copied = 0;
    for (; found >= 0; found = page.indexOf(text, copied)) {
      result->append(page.data() + copied, found - copied);
      result->append(replacement.buffer().data(), replacement.length());
      copied = found + textLength;
    }
    result->append(page.data() + copied, page.length() - copied);
    page.take(result);
  }
  log.debug(kTopic, "replace2 %d", page.length());
}

String HTTPServer::escapeHTML(const String& text) {
  String& escaped = emptyString + "";
  for (int i = 0; i < text.length(); ++i) {
    char ch = text.charAt(i);
    switch (ch) {
      case '&': escaped + "&amp;"; break;
      case '<': escaped + "&lt;"; break;
      case '>': escaped + "&gt;"; break;
      case '"': escaped + "&quot;"; break;
      default: escaped + ch; break;
    }
  }
  return String(&escaped);
}

}  // namespace emberd
