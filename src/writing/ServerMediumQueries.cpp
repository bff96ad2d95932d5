// The small writer and reader operations around a write: trays, the medium check, and the
// medium's ATIP data, multi-session information and table of contents. Their tool results
// are not failures: the callers decide from what the parser found.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "config/Config.h"
#include "daemon/Server.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "writing/Cdrecord.h"

namespace emberd {

namespace {

constexpr const char* kNoDiscTopic = "Server::noDisc()";
constexpr int kMediumCheckAttempts = 20;
constexpr int kTrayClosedWaitSeconds = 1;
constexpr int kBecomingReadyWaitSeconds = 2;

void drain(Process& run) {
  while (run.nextLine(0)) {
  }
}

}  // namespace

void Server::eject() {
  Cdrecord tray(writerNo, nullptr);
  tray.addArg("-eject");
  tray.run();
}

void Server::ejectReader() {
  if (readerNo < 0 || readerNo >= config.nCDROMs || !config.CDROMs[readerNo]) {
    throw new Exception("no reader %d", readerNo);
  }
  Process tray(config.getActiveValue("cdrecordPath"));
  tray.addArg("dev=%s", config.CDROMs[readerNo]->cString());
  tray.addArg("-eject");
  tray.run();
}

void Server::load() {
  Cdrecord tray(writerNo, nullptr);
  tray.addArg("-load");
  tray.run();
}

void Server::readATIP() {
  Cdrecord atip(writerNo, &discInfo);
  atip.addArg("-atip");
  atip.setOutputFile(nextRunLogName());
  atip.run();
}

void Server::readMultiSessionInfo() {
  Cdrecord query(writerNo, nullptr);
  query.addArg("-msinfo");
  query.startRecorded(nextRunLogName());
  const char* first = query.nextLine(0);
  int last = 0;
  int next = 0;
  const bool found = first && std::sscanf(first, "%d,%d", &last, &next) == 2;
  drain(query);
  query.getResult();
  if (!found) {
    discInfo.lastSessionStart = 0;
    discInfo.nextSessionStart = 0;
    sendLine("HINT", "msinfo %d %d", 0, 0);
    return;
  }
  discInfo.lastSessionStart = last;
  discInfo.nextSessionStart = next;
  if (last > next) throw new Exception("invalid session offset");
  sendLine("HINT", "msinfo %d %d", 2 * last, 2 * next);
}

void Server::readTOC() {
  discInfo.blank = 1;
  Cdrecord toc(writerNo, &discInfo);
  toc.addArg("-toc");
  toc.startRecorded(nextRunLogName());
  while (const char* line = toc.nextLine(0)) {
    if (std::strncmp(line, "track:", 6) == 0) discInfo.blank = 0;
  }
  toc.getResult();
}

bool Server::noDisc(bool ejectWhenEmpty) {
  for (int attempt = 1; attempt <= kMediumCheckAttempts; ++attempt) {
    Cdrecord inquiry(writerNo, nullptr);
    inquiry.addArg("-inq");
    inquiry.addArg("-V");  // the trace shows TEST UNIT READY and its sense data
    const int result = inquiry.run();
    log.debug(kNoDiscTopic, "1 %d", result);
    if (result == 0 && inquiry.unitReady()) return false;
    log.debug(kNoDiscTopic, "2");
    if (inquiry.noMedium() && inquiry.noMediumOrReady()) {
      // Empty with the tray closed: a drive that has just closed its tray may say so
      // briefly, so ask once more before opening the tray for the user.
      if (attempt == 1) {
        log.debug(kNoDiscTopic, "5");
        sleep(kTrayClosedWaitSeconds);
        continue;
      }
      if (ejectWhenEmpty) eject();
    }
    log.debug(kNoDiscTopic, "3");
    if (!inquiry.becomingReady()) return true;
    log.debug(kNoDiscTopic, "4");
    sleep(kBecomingReadyWaitSeconds);
  }
  return true;
}

}  // namespace emberd
