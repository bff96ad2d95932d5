// The status module: the generated parts of the server's own pages (the device, connection,
// session, spool and statistics tables of "/status.html", the server check that replaces them
// when the configuration is broken, the whole About page) and the short history of finished
// sessions that the status page lists. The web server reaches the builders through the page
// parts registry (web/PageParts.h), which start() fills; the tables read the server's state
// through a StatusSource (web/StatusSource.h), which the daemon provides.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "foundation/String.h"
#include "web/StatusSource.h"

namespace emberd {

/// The status page's data and table builders; one process-wide instance, `statusPage`.
/// Every table is HTML rows whose texts for people are <i18n> keys, so the web server renders them
/// in the client's language. Every text that comes from a client (user names, peer addresses,
/// result texts) is HTML-escaped.
class Status {
 public:
  static constexpr int kHistorySize = 10;

  Status() = default;
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;

  /// Start-up: logs "Status::Status()", takes `source` (which must live as long as the
  /// process), registers the page parts, loads the history from logDir + "/sessions" and
  /// starts the status port thread when statusPortNo is not 0.
  void start(StatusSource& source);
  /// The state the tables show and the server check asks; set before any of them is built.
  void setSource(StatusSource& source) { source_ = &source; }
  /// The source set at start; null before.
  StatusSource* source() const { return source_; }

  /// Loads the finished sessions of a sessions statistics file (a missing file loads
  /// nothing), then counts them as sessions before start.
  void loadHistory(const char* path);
  /// Adds one finished session: a history row showing `result`, and, when it was `written`,
  /// one session and its megabytes to the totals since start. `user` is shown only with
  /// showUsers.
  void addSession(const char* date, const char* time, const char* user, std::int64_t size,
                  const char* result, bool written);

  // The tables' rows, appended to `into` (what the page's building and its recipe use).
  void appendWritersTable(std::string& into) const;
  void appendReadersTable(std::string& into) const;
  void appendConnectionsTable(std::string& into) const;
  void appendSessionsTable(std::string& into) const;
  void appendStoreTable(std::string& into) const;
  void appendStatisticsTable(std::string& into) const;
  /// Nothing when the server is ready; otherwise the HTML error text shown instead of the
  /// tables. A stored configuration error is checked again first, and the services are built
  /// when the new check finds none (StatusSource::checkReadiness).
  void appendServerCheck(std::string& into);

  // The same texts as new Strings.
  String* writersTable() const;
  String* readersTable() const;
  String* connectionsTable() const;
  String* sessionsTable() const;
  String* storeTable() const;
  String* statisticsTable() const;
  String* checkServer();
  /// The whole About page: product, version, credits and the versions of the tools in use.
  String* aboutPage() const;

 private:
  void loadLine(const std::string& line);
  String* textOf(void (Status::*append)(std::string&) const) const;
  static void appendWriterRow(std::string& into, int number, const StatusSource::Device& writer);
  static void appendReservation(std::string& into, const StatusSource::Device& writer);
  static void appendRemainingTime(std::string& into, std::int64_t until);

  StatusSource* source_ = nullptr;

  mutable std::mutex historyMutex_;  // guards the history and the totals
  std::deque<std::string> history_;  // finished rows, oldest first, at most kHistorySize
  int rowNumber_ = 0;
  int sessionsBeforeStart_ = 0;
  std::int64_t mBytesBeforeStart_ = 0;
  int sessionsSinceStart_ = 0;
  std::int64_t mBytesSinceStart_ = 0;
};

/// The process-wide status page object.
extern Status statusPage;

}  // namespace emberd
