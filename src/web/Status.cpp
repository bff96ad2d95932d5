// The status module's state: the history of finished sessions with its totals, its loading
// from the sessions statistics file at start, the server check, and the start-up that
// connects the module to the web server and opens the status port.
#include "web/Status.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "config/Config.h"
#include "foundation/BuildConstants.h"
#include "foundation/Log.h"
#include "web/HTTPServer.h"
#include "web/PageParts.h"
#include "web/StatusCells.h"
#include "web/StatusServer.h"

namespace emberd {

Status statusPage;

namespace {

constexpr std::size_t kMaxLine = 4095;
constexpr std::int64_t kBytesPerMB = 1048576;

void checkServerPart(std::string& into) { statusPage.appendServerCheck(into); }
void writersPart(std::string& into) { statusPage.appendWritersTable(into); }
void readersPart(std::string& into) { statusPage.appendReadersTable(into); }
void connectionsPart(std::string& into) { statusPage.appendConnectionsTable(into); }
void sessionsPart(std::string& into) { statusPage.appendSessionsTable(into); }
void storePart(std::string& into) { statusPage.appendStoreTable(into); }
void statisticsPart(std::string& into) { statusPage.appendStatisticsTable(into); }
void aboutPart(std::string& into) {
  String page(statusPage.aboutPage());
  into.append(page.cString(), static_cast<size_t>(page.length()));
}

void registerPageParts() {
  pageParts.checkServer = checkServerPart;
  pageParts.writersTable = writersPart;
  pageParts.readersTable = readersPart;
  pageParts.connectionsTable = connectionsPart;
  pageParts.sessionsTable = sessionsPart;
  pageParts.storeTable = storePart;
  pageParts.statisticsTable = statisticsPart;
  pageParts.aboutPage = aboutPart;
}

/// A statistics line split at blanks and tabs; `starts` holds where each word begins.
struct Words {
  std::vector<std::string> words;
  std::vector<std::size_t> starts;
};

Words splitWords(const std::string& line) {
  Words split;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at >= line.size()) break;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    split.words.push_back(line.substr(at, end - at));
    split.starts.push_back(at);
    at = end;
  }
  return split;
}

/// The number at the start of `word` as "%d" reads it (an optional sign, then digits);
/// false when the word does not begin with a number. Sizes of DVDs exceed the int range,
/// so the number is read in 64 bits.
bool leadingNumber(const std::string& word, std::int64_t& number) {
  std::size_t digits = (word[0] == '-' || word[0] == '+') ? 1 : 0;
  if (digits >= word.size() || word[digits] < '0' || word[digits] > '9') return false;
  number = std::strtoll(word.c_str(), nullptr, 10);
  return true;
}

/// The text of a client between tags of a page.
String escaped(const char* text) { return HTTPServer::escapeHTML(String(text)); }

/// The hint with its first "[...]" turned into the grey box that holds the shell command.
String boxedHint(std::string text) {
  std::size_t open = text.find('[');
  if (open != std::string::npos) {
    text.replace(open, 1, "\n<table bgcolor=#E0E0E0 cellpadding=10 width=100%><tr><td>\n");
  }
  std::size_t close = text.find(']');
  if (close != std::string::npos) text.replace(close, 1, "\n</td></tr></table>\n");
  return String(text.c_str());
}

/// The error names the server's files and directories, and its hint the commands that fix them:
/// with showConfig off the page only says where to look.
String* configurationErrorText(const StatusSource::Readiness& readiness) {
  const std::shared_ptr<const Config> values = config.snapshot();
  if (!values->showConfig) {
    return &(emptyString + "<h2>Server Configuration Error</h2>\n" +
             "<h3>The server's log names the problem; on the server, " + kProductName +
             " --check-config lists every one.</h3>\n" +
             "<h3>Reload this page to try again!</h3>\n");
  }
  return &(emptyString + "<h2>Server Configuration Error</h2>\n" + "<h3>" +
           escaped(readiness.errorMessage.c_str()) + "</h3>\n" + boxedHint(readiness.errorHint) +
           "\n" + "<h3>Reload this page to try again!</h3>\n");
}

}  // namespace

void Status::start(StatusSource& source) {
  log.print(4, "Status::Status()");
  setSource(source);
  registerPageParts();
  if (config.logDir) {
    String sessionsFile(&(emptyString + config.logDir + "/sessions"));
    loadHistory(sessionsFile.cString());
  }
  if (config.statusPortNo != 0) {
    auto server = std::make_unique<StatusServer>(config.statusPortNo, ServerSocket::kBindAttempts,
                                                 config.listenIPv4);
    if (server->start()) {
      server.release();  // the thread owns itself now
    } else {
      log.print(1, "Status::start: cannot start the status port thread");
    }
  }
}

void Status::loadHistory(const char* path) {
  std::ifstream file(path);
  std::string line;
  while (file && std::getline(file, line)) {
    // A line longer than any the daemon writes is cut; its remainder is no line of its own.
    if (line.size() > kMaxLine) line.resize(kMaxLine);
    if (!file.eof()) line += '\n';
    loadLine(line);
  }
  std::lock_guard<std::mutex> guard(historyMutex_);
  sessionsBeforeStart_ = sessionsSinceStart_;
  mBytesBeforeStart_ = mBytesSinceStart_;
  sessionsSinceStart_ = 0;
  mBytesSinceStart_ = 0;
}

void Status::loadLine(const std::string& line) {
  Words split = splitWords(line);
  std::int64_t size = 0;
  if (split.words.size() < 6 || !leadingNumber(split.words[5], size)) return;
  std::string result = split.words.size() >= 8 ? line.substr(split.starts[7]) : "";
  // A written copy's result field is the word OK; a failure's is its message, blanks as "_".
  const bool written =
      split.words.size() >= 8 && (split.words[7] == "OK" || split.words[7] == "OK\n");
  addSession(split.words[0].c_str(), split.words[1].c_str(), split.words[2].c_str(), size,
             result.c_str(), written);
}

void Status::addSession(const char* date, const char* time, const char* user, std::int64_t size,
                        const char* result, bool written) {
  const std::shared_ptr<const Config> values = config.snapshot();
  String who = values->showUsers ? escaped(user) : String("<i18n>anonymous</i18n>");
  std::lock_guard<std::mutex> guard(historyMutex_);
  if (written) {
    ++sessionsSinceStart_;
    mBytesSinceStart_ += size / kBytesPerMB;
  }
  String* row =
      &(emptyString + cellStart + ++rowNumber_ + cellEnd + cellStart + escaped(date) + cellEnd +
        cellStart + escaped(time) + cellEnd + "<td align=\"center\" bgcolor=" + cellColor + ">" +
        who + cellEnd + "<td align=\"right\" bgcolor=" + cellColor + ">" +
        static_cast<long long>(size) + cellEnd + cellStart + escaped(result) + cellEnd);
  history_.emplace_back(row->cString());
  String::free(row);
  if (history_.size() > kHistorySize) history_.pop_front();
}

void Status::appendServerCheck(std::string& into) {
  StatusSource::Readiness readiness = source_->checkReadiness();
  if (!readiness.configurationError && readiness.spoolPresent) return;  // ready
  String problem(readiness.configurationError
                     ? configurationErrorText(readiness)
                     : &(emptyString + "<h1>Problem: store == NULL</h1>\n" +
                         "<h2>Make sure you have " + "glibc2/libc6 installed!</h2>\n"));
  into.append(problem.cString(), static_cast<size_t>(problem.length()));
}

String* Status::checkServer() {
  std::string text;
  appendServerCheck(text);
  return new String(text.c_str());
}

}  // namespace emberd
