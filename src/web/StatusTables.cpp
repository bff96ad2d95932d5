// The HTML rows of the status page's tables. Each table reads one set of records from the
// status source, copied at one moment, so its rows agree with each other; different tables
// of one page may show slightly different moments. The session history is read under its
// own lock, so a row is never seen half-written.
//
// The tables are built for every request of the page (the page's recipe compares them with
// the ones it was built with), so they are appended to one text directly, numbers written
// in place, with no String made on the way.
#include <charconv>
#include <ctime>
#include <memory>

#include "config/Config.h"
#include "web/Status.h"
#include "web/StatusCells.h"

namespace emberd {

namespace {

using Activity = StatusSource::Device::Activity;

/// The number in decimal, as the texts of the page have always shown it.
void appendNumber(std::string& into, long long number) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  into.append(digits, static_cast<size_t>(end - digits));
}

/// Two digits at least, as "%02d" writes a number below 100.
void appendTwoDigits(std::string& into, int number) {
  if (number < 10) into += '0';
  appendNumber(into, number);
}

/// A text from a client made safe for the page (HTTPServer::escapeHTML), up to its first
/// zero byte as a C string.
void appendEscaped(std::string& into, const std::string& text) {
  for (const char* at = text.c_str(); *at != '\0'; ++at) {
    switch (*at) {
      case '&': into += "&amp;"; break;
      case '<': into += "&lt;"; break;
      case '>': into += "&gt;"; break;
      case '"': into += "&quot;"; break;
      default: into += *at; break;
    }
  }
}

/// The text of the writer's activity, for every activity but "reserved".
const char* workText(Activity activity) {
  switch (activity) {
    case Activity::kFree: return "<i18n>free</i18n>";
    case Activity::kBlanking: return "<i18n>blanking CD-RW</i18n> (cdrecord)";
    case Activity::kMakingImage: return "<i18n>creating image</i18n> (mkisofs)";
    case Activity::kWriting: return "<i18n>writing</i18n> (cdrecord)";
    case Activity::kFixating: return "<i18n>fixating</i18n> (cdrecord)";
    case Activity::kVerifying: return "<i18n>verifying</i18n>";
    default: return "";
  }
}

const char* readerStateText(Activity activity) {
  switch (activity) {
    case Activity::kFree: return "<i18n>free</i18n>";
    case Activity::kReserved: return "<i18n>reserved</i18n>";
    case Activity::kReading: return "<i18n>reading</i18n>";
    default: return "";
  }
}

/// One cell holding `number`.
void appendNumberCell(std::string& into, long long number) {
  into += cellStart;
  appendNumber(into, number);
  into += cellEnd;
}

/// The cells of a row of the connections table: what is counted, how many, the limit.
void appendCountCells(std::string& into, const char* label, long long count, long long limit) {
  into += cellStart;
  into += label;
  into += cellEnd;
  appendNumberCell(into, count);
  appendNumberCell(into, limit);
}

/// The String the callers outside the page get; the text may hold any byte.
String* newString(const std::string& text) {
  auto buffer = std::make_unique<StringBuffer>(static_cast<int>(text.size()));
  buffer->append(text.data(), static_cast<int>(text.size()));
  return new String(buffer.release());
}

}  // namespace

// Shown as a time of day, so it wraps after 24 hours.
void Status::appendRemainingTime(std::string& into, std::int64_t until) {
  std::int64_t seconds = until - static_cast<std::int64_t>(time(nullptr));
  if (seconds < 0) seconds = 0;
  appendTwoDigits(into, static_cast<int>(seconds / 3600 % 24));
  into += ':';
  appendTwoDigits(into, static_cast<int>(seconds / 60 % 60));
  into += ':';
  appendTwoDigits(into, static_cast<int>(seconds % 60));
}

void Status::appendReservation(std::string& into, const StatusSource::Device& writer) {
  const std::shared_ptr<const Config> values = config.snapshot();
  into += "<i18n>reserved</i18n>";
  if (!values->showUsers) return;
  if (writer.ownerUser.empty() && writer.ownerPeer.empty()) return;  // not recorded yet
  into += " <i18n>by</i18n> ";
  appendEscaped(into, writer.ownerUser);
  into += '@';
  appendEscaped(into, writer.ownerPeer);
}

void Status::appendWriterRow(std::string& into, int number, const StatusSource::Device& writer) {
  into += "<tr>";
  appendNumberCell(into, number);
  into += cellStart;
  appendEscaped(into, writer.name);
  into += cellEnd;
  into += cellStart;
  if (writer.activity == Activity::kReserved) {
    appendReservation(into, writer);
    into += cellEnd;
    into += cellStart;
    appendRemainingTime(into, writer.reservedUntil);
  } else if (writer.activity == Activity::kFree) {
    into += workText(writer.activity);
    into += cellEnd;
    into += cellStart;
    into += "&nbsp;";
  } else {
    into += workText(writer.activity);
    into += cellEnd;
    into += cellStart;
    into += "&nbsp;";
    appendNumber(into, writer.percentDone);
    into += '%';
  }
  into += cellEnd;
  into += "</tr>";
}

void Status::appendWritersTable(std::string& into) const {
  int number = 0;
  for (const StatusSource::Device& writer : source_->tableWriters()) {
    appendWriterRow(into, ++number, writer);
  }
}

void Status::appendReadersTable(std::string& into) const {
  const std::shared_ptr<const Config> values = config.snapshot();
  if (!values->copySupport) return;
  int number = 0;
  for (const StatusSource::Device& reader : source_->tableReaders()) {
    into += "<tr>";
    appendNumberCell(into, ++number);
    into += cellStart;
    appendEscaped(into, reader.name);
    into += cellEnd;
    into += cellStart;
    into += readerStateText(reader.activity);
    into += cellEnd;
    into += "</tr>\n";
  }
}

void Status::appendConnectionsTable(std::string& into) const {
  const std::shared_ptr<const Config> values = config.snapshot();
  const int users = source_->connectedUsers();
  const int projects = source_->spool().openSessions;
  into += "<tr>\n";
  appendCountCells(into, "<i18n>Connections</i18n>", users, values->maxOpenConnections);
  into += "</tr><tr>\n";
  appendCountCells(into, "<i18n>Projects</i18n>", projects, values->maxOpenSessions);
  into += "</tr>\n";
}

void Status::appendSessionsTable(std::string& into) const {
  into +=
      "<tr bgcolor=\"<i18n>colorTableHeaderBackground</i18n>\">\n"
      "<th><i18n>No</i18n></th><th><i18n>Date</i18n></th><th><i18n>Time</i18n></th>"
      "<th><i18n>User</i18n></th><th><i18n>Size</i18n></th><th><i18n>Result</i18n></th>\n"
      "</tr>\n";
  std::lock_guard<std::mutex> guard(historyMutex_);
  for (auto row = history_.rbegin(); row != history_.rend(); ++row) {
    into += "<tr>";
    into += row->c_str();
    into += "</tr>\n";
  }
}

void Status::appendStoreTable(std::string& into) const {
  const std::shared_ptr<const Config> values = config.snapshot();
  const StatusSource::Spool spool = source_->spool();
  if (!spool.present) return;
  into += "<tr>";
  into += cellStart;
  appendNumber(into, spool.sessionsTotal);
  into += " <i18n>projects</i18n>";
  into += cellEnd;
  into += cellStart;
  appendNumber(into, values->maxMBytesPerSession);
  into += " <i18n>MB</i18n> <i18n>per project</i18n>";
  into += cellEnd;
  into += "</tr><tr>";
  into += cellStart;
  appendNumber(into, static_cast<long long>(spool.sizeInKBytes / 1024));
  into += " <i18n>MB</i18n>";
  into += cellEnd;
  into += cellStart;
  appendNumber(into, static_cast<long long>(spool.maxSizeInKBytes / 1024));
  into += " <i18n>MB</i18n>";
  into += cellEnd;
  into += "</tr>\n";
}

void Status::appendStatisticsTable(std::string& into) const {
  std::lock_guard<std::mutex> guard(historyMutex_);
  into += "<tr>";
  into += cellStart;
  into += "<i18n>Sessions</i18n>";
  into += cellEnd;
  appendNumberCell(into, sessionsSinceStart_);
  appendNumberCell(into, sessionsBeforeStart_ + sessionsSinceStart_);
  into += "</tr>\n<tr>";
  into += cellStart;
  into += "<i18n>GB written</i18n>";
  into += cellEnd;
  appendNumberCell(into, static_cast<long long>(mBytesSinceStart_ / 1024));
  appendNumberCell(into, static_cast<long long>((mBytesBeforeStart_ + mBytesSinceStart_) / 1024));
  into += "</tr>\n";
}

String* Status::textOf(void (Status::*append)(std::string&) const) const {
  std::string text;
  (this->*append)(text);
  return newString(text);
}

String* Status::writersTable() const { return textOf(&Status::appendWritersTable); }
String* Status::readersTable() const { return textOf(&Status::appendReadersTable); }
String* Status::connectionsTable() const { return textOf(&Status::appendConnectionsTable); }
String* Status::sessionsTable() const { return textOf(&Status::appendSessionsTable); }
String* Status::storeTable() const { return textOf(&Status::appendStoreTable); }
String* Status::statisticsTable() const { return textOf(&Status::appendStatisticsTable); }

}  // namespace emberd
