// Writer and reader reservation: connections wait in turn in the reader and writer queues,
// take a free device, and a reserved writer waits (with a time-out) for a medium while the
// client may cancel by sending anything.
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "config/Config.h"
#include "daemon/Server.h"
#include "daemon/Services.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "net/ServiceQueue.h"
#include "writing/DeviceSlot.h"

namespace emberd {

namespace {

constexpr int kMediumPollSeconds = 5;

void replaceFirst(std::string& text, const std::string& marker, const std::string& value) {
  size_t at = text.find(marker);
  if (at != std::string::npos) text.replace(at, marker.size(), value);
}

// A true result from waitForService counts as a cancelled wait. With two configured devices the
// queue is given 1 as the last allowed position, and a negative slot from takeFree becomes an
// exception.
int takeDevice(ServiceQueue* queue, Server& server, DeviceTable& table, int configured,
               const char* cancelledText) {
  if (server.waitForService(queue, configured - 1)) throw new Exception("%s", cancelledText);
  int device = table.takeFree(configured);
  if (device < 0) throw new Exception("no free device");
  return device;
}

}  // namespace

bool Server::waitForService(ServiceQueue* queue, int lastAllowed) {
  return queue->waitForService(*this, lastAllowed);
}

void Server::waitForReader() {
  readerNo =
      takeDevice(readerQueue, *this, readerSlots, config.nCDROMs, "waiting for reader cancelled");
}

void Server::waitForWriter() {
  writerNo =
      takeDevice(writerQueue, *this, writerSlots, config.nWriters, "waiting for writer cancelled");
}

void Server::reserveWriter() {
  if (config.ejectOnReservation) eject();
  announceReservation();
  if (options.burnOffline) {
    ok("burning offline");
  } else {
    sendLine("HINT", "writer reserved");
  }
  // Set after the reply has gone out. From here on a detached job sleeps between checks instead of
  // listening for client input.
  detached = options.burnOffline != 0;

  DeviceSlot& slot = writerSlots[writerNo];
  // The cast makes the multiplication run in time_t; a waitForCD of 30 reserves the writer for
  // 1800 seconds.
  slot.reservedUntil = time(nullptr) + static_cast<time_t>(config.waitForCD) * 60;
  writerSlots.setOwner(writerNo, this, userParts[1].cString(), peerName.cString());
  slot.state = DeviceSlot::kReserved;
  log.print(2, "writer reserved - waiting for CD");

  bool cancelled = false;
  bool timedOut = false;
  // noDisc comes first in the condition, so the medium is checked once more after a cancel or
  // time-out. Either flag still ends in an exception below, even if that last check finds a disc.
  while (noDisc(true) && !cancelled && !timedOut) {
    if (detached) {
      sleep(kMediumPollSeconds);
    } else {
      cancelled = waitForInput(kMediumPollSeconds) != 0;
    }
    timedOut = time(nullptr) > slot.reservedUntil;
  }
  if (cancelled || timedOut) {
    // noDisc(true) may have opened the tray, so it is drawn in again before the reservation is
    // given up.
    load();
    if (cancelled) throw new Exception("reservation cancelled");
    throw new Exception("reservation timeout");
  }
  sendLine("HINT", "CD detected");
  // Drops whatever was recorded about an earlier medium.
  discInfo = DiscInfo{};
}

void Server::announceReservation() {
  std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(config.waitForCDFile->cString(), "re"), &fclose);
  if (!file) {
    sendLine("INFO", "Please insert a CD-R(W)!");
    return;
  }
  const std::string minutes = std::to_string(config.waitForCD);
  // Users see writers counted from 1, so slot 0 is announced as 1.
  const std::string writer = std::to_string(writerNo + 1);
  const std::string type = writerNo >= 0 && config.writerNames[writerNo]
                               ? config.writerNames[writerNo]->cString()
                               : "unknown";
  char piece[1024];
  // A piece that ends the file without a line end is not sent.
  while (fgets(piece, sizeof piece, file.get()) && !feof(file.get())) {
    std::string text = piece;
    // A line longer than 1023 characters arrives in several pieces, each sent as its own INFO
    // line.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // Each marker is replaced once per piece, at its first occurrence. The "%d" here is plain text
    // to search for, not a conversion.
    replaceFirst(text, "%d", minutes);
    replaceFirst(text, "$reservedMinutes", minutes);
    replaceFirst(text, "$writerNo", writer);
    replaceFirst(text, "$writerType", type);
    sendLine("INFO", "%s", text.c_str());
  }
}

}  // namespace emberd
