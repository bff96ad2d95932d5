// The HTML rows of the status page's tables. They read the device slots, the store's counters
// and the connection counter without the owners' locks (each value is atomic on its own), so
// a page shows a snapshot that may be slightly inconsistent; the session history is read
// under its own lock, so a row is never seen half-written.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "config/Config.h"
#include "daemon/Server.h"
#include "store/Store.h"
#include "web/HTTPServer.h"
#include "web/Status.h"
#include "web/StatusCells.h"
#include "writing/DeviceSlot.h"

namespace emberd {

namespace {

String nameOf(const String* name) { return HTTPServer::escapeHTML(name ? *name : String()); }

int configuredWriters() { return std::min(config.nWriters, DeviceTable::kSlots); }
int configuredReaders() { return std::min(config.nCDROMs, DeviceTable::kSlots); }

/// The text of the writer's state, for every state but "reserved".
const char* workText(int state) {
  switch (state) {
    case DeviceSlot::kFree: return "<i18n>free</i18n>";
    case DeviceSlot::kBlanking: return "<i18n>blanking CD-RW</i18n> (cdrecord)";
    case DeviceSlot::kMakingImage: return "<i18n>creating image</i18n> (mkisofs)";
    case DeviceSlot::kWriting: return "<i18n>writing</i18n> (cdrecord)";
    case DeviceSlot::kFixating: return "<i18n>fixating</i18n> (cdrecord)";
    case DeviceSlot::kVerifying: return "<i18n>verifying</i18n>";
    default: return "";
  }
}

const char* readerStateText(int state) {
  switch (state) {
    case DeviceSlot::kFree: return "<i18n>free</i18n>";
    case DeviceSlot::kReserved: return "<i18n>reserved</i18n>";
    case DeviceSlot::kReading: return "<i18n>reading</i18n>";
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

String Status::reservationText(int writer) {
  String text("<i18n>reserved</i18n>");
  if (!config.showUsers) return text;
  SlotOwner owner = writerSlots.ownerOf(writer);
  if (owner.user.empty() && owner.peer.empty()) return text;  // owner not recorded yet
  return String(&(emptyString + text + " <i18n>by</i18n> " +
                  HTTPServer::escapeHTML(String(owner.user.c_str())) + "@" +
                  HTTPServer::escapeHTML(String(owner.peer.c_str()))));
}

String* Status::writerRow(int writer) {
  DeviceSlot& slot = writerSlots[writer];
  int state = slot.state;
  String& row = emptyString + "<tr>" + cellStart + (writer + 1) + cellEnd + cellStart +
                nameOf(config.writerNames[writer]) + cellEnd + cellStart;
  if (state == DeviceSlot::kReserved) {
    row + reservationText(writer) + cellEnd + cellStart +
        remainingTime(static_cast<std::int64_t>(slot.reservedUntil.load()));
  } else if (state == DeviceSlot::kFree) {
    row + workText(state) + cellEnd + cellStart + "&nbsp;";
  } else {
    row + workText(state) + cellEnd + cellStart + "&nbsp;" + slot.percentDone.load() + "%";
  }
  return &(row + cellEnd + "</tr>");
}

String* Status::writersTable() const {
  String& table = emptyString + "";
  for (int i = 0; i < configuredWriters(); ++i) table + String(writerRow(i));
  return &table;
}

String* Status::readersTable() const {
  String& table = emptyString + "";
  if (!config.copySupport) return &table;
  for (int i = 0; i < configuredReaders(); ++i) {
    table + "<tr>" + cellStart + (i + 1) + cellEnd + cellStart + nameOf(config.readerNames[i]) +
        cellEnd + cellStart + readerStateText(readerSlots[i].state) + cellEnd + "</tr>\n";
  }
  return &table;
}

String* Status::connectionsTable() const {
  Store* current = store.load();
  int projects = current ? current->activeCount() : 0;
  return &(emptyString + "<tr>\n" + cellStart + "<i18n>Connections</i18n>" + cellEnd + cellStart +
           Server::usersConnected.load() + cellEnd + cellStart + config.maxOpenConnections +
           cellEnd + "</tr><tr>\n" + cellStart + "<i18n>Projects</i18n>" + cellEnd + cellStart +
           projects + cellEnd + cellStart + config.maxOpenSessions + cellEnd + "</tr>\n");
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
  Store* current = store.load();
  if (current == nullptr) return &(emptyString + "");
  return &(emptyString + "<tr>" + cellStart + current->sessionsTotal() + " <i18n>projects</i18n>" +
           cellEnd + cellStart + config.maxMBytesPerSession +
           " <i18n>MB</i18n> <i18n>per project</i18n>" + cellEnd + "</tr><tr>" + cellStart +
           static_cast<long long>(current->sizeInKBytes() / 1024) + " <i18n>MB</i18n>" + cellEnd +
           cellStart + static_cast<long long>(current->maxSizeInKBytes() / 1024) +
           " <i18n>MB</i18n>" + cellEnd + "</tr>\n");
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
