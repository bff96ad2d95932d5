// The HTML rows of the status page's tables. Each table reads one set of records from the
// status source, copied at one moment, so its rows agree with each other; different tables
// of one page may show slightly different moments. The session history is read under its
// own lock, so a row is never seen half-written.
#include <cstdio>
#include <ctime>

#include "config/Config.h"
#include "web/HTTPServer.h"
#include "web/Status.h"
#include "web/StatusCells.h"

namespace emberd {

namespace {

using Activity = StatusSource::Device::Activity;

String nameOf(const std::string& name) { return HTTPServer::escapeHTML(String(name.c_str())); }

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

}  // namespace

String Status::remainingTime(std::int64_t until) {
  std::int64_t seconds = until - static_cast<std::int64_t>(time(nullptr));
  if (seconds < 0) seconds = 0;
  // Shown as a time of day, so it wraps after 24 hours.
  char text[16];
  snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(seconds / 3600 % 24),
           static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return String(text);
}

String Status::reservationText(const StatusSource::Device& writer) {
  String text("<i18n>reserved</i18n>");
  if (!config.showUsers) return text;
  if (writer.ownerUser.empty() && writer.ownerPeer.empty()) return text;  // not recorded yet
  return String(&(emptyString + text + " <i18n>by</i18n> " + nameOf(writer.ownerUser) + "@" +
                  nameOf(writer.ownerPeer)));
}

String* Status::writerRow(int number, const StatusSource::Device& writer) {
  String& row = emptyString + "<tr>" + cellStart + number + cellEnd + cellStart +
                nameOf(writer.name) + cellEnd + cellStart;
  if (writer.activity == Activity::kReserved) {
    row + reservationText(writer) + cellEnd + cellStart + remainingTime(writer.reservedUntil);
  } else if (writer.activity == Activity::kFree) {
    row + workText(writer.activity) + cellEnd + cellStart + "&nbsp;";
  } else {
    row + workText(writer.activity) + cellEnd + cellStart + "&nbsp;" + writer.percentDone + "%";
  }
  return &(row + cellEnd + "</tr>");
}

String* Status::writersTable() const {
  String& table = emptyString + "";
  int number = 0;
  for (const StatusSource::Device& writer : source_->writers()) {
    table + String(writerRow(++number, writer));
  }
  return &table;
}

String* Status::readersTable() const {
  String& table = emptyString + "";
  if (!config.copySupport) return &table;
  int number = 0;
  for (const StatusSource::Device& reader : source_->readers()) {
    table + "<tr>" + cellStart + ++number + cellEnd + cellStart + nameOf(reader.name) + cellEnd +
        cellStart + readerStateText(reader.activity) + cellEnd + "</tr>\n";
  }
  return &table;
}

String* Status::connectionsTable() const {
  int users = source_->connectedUsers();
  int projects = source_->spool().openSessions;
  return &(emptyString + "<tr>\n" + cellStart + "<i18n>Connections</i18n>" + cellEnd + cellStart +
           users + cellEnd + cellStart + config.maxOpenConnections + cellEnd + "</tr><tr>\n" +
           cellStart + "<i18n>Projects</i18n>" + cellEnd + cellStart + projects + cellEnd +
           cellStart + config.maxOpenSessions + cellEnd + "</tr>\n");
}

String* Status::sessionsTable() const {
  String& table = emptyString + "<tr bgcolor=\"<i18n>colorTableHeaderBackground</i18n>\">\n" +
                  "<th><i18n>No</i18n></th>" + "<th><i18n>Date</i18n></th>" +
                  "<th><i18n>Time</i18n></th>" + "<th><i18n>User</i18n></th>" +
                  "<th><i18n>Size</i18n></th>" + "<th><i18n>Result</i18n></th>\n" + "</tr>\n";
  std::lock_guard<std::mutex> guard(historyMutex_);
  for (auto row = history_.rbegin(); row != history_.rend(); ++row) {
    table + "<tr>" + row->c_str() + "</tr>\n";
  }
  return &table;
}

String* Status::storeTable() const {
  StatusSource::Spool spool = source_->spool();
  if (!spool.present) return &(emptyString + "");
  return &(emptyString + "<tr>" + cellStart + spool.sessionsTotal + " <i18n>projects</i18n>" +
           cellEnd + cellStart + config.maxMBytesPerSession +
           " <i18n>MB</i18n> <i18n>per project</i18n>" + cellEnd + "</tr><tr>" + cellStart +
           static_cast<long long>(spool.sizeInKBytes / 1024) + " <i18n>MB</i18n>" + cellEnd +
           cellStart + static_cast<long long>(spool.maxSizeInKBytes / 1024) + " <i18n>MB</i18n>" +
           cellEnd + "</tr>\n");
}

String* Status::statisticsTable() const {
  std::lock_guard<std::mutex> guard(historyMutex_);
  return &(emptyString + "<tr>" + cellStart + "<i18n>Sessions</i18n>" + cellEnd + cellStart +
           sessionsSinceStart_ + cellEnd + cellStart +
           (sessionsBeforeStart_ + sessionsSinceStart_) + cellEnd + "</tr>\n" + "<tr>" + cellStart +
           "<i18n>GB written</i18n>" + cellEnd + cellStart +
           static_cast<long long>(mBytesSinceStart_ / 1024) + cellEnd + cellStart +
           static_cast<long long>((mBytesBeforeStart_ + mBytesSinceStart_) / 1024) + cellEnd +
           "</tr>\n");
}

}  // namespace emberd
