// The small writer and reader operations around a write: trays, the medium check, and the
// medium's ATIP data, multi-session information and table of contents. Their tool results
// are not failures: the callers decide from what the parser found.
#include "writing/MediumQueries.h"

#include <cstdio>
#include <cstring>

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "writing/Cdrecord.h"
#include "writing/ReplyChannel.h"
#include "writing/WaitClock.h"
#include "writing/WritingJob.h"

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

MediumQueries::MediumQueries(WritingJob& job, ReplyChannel& replies)
    : MediumQueries(job, replies, WaitClock::real()) {}

MediumQueries::MediumQueries(WritingJob& job, ReplyChannel& replies, WaitClock& clock)
    : job_(job), replies_(replies), clock_(clock) {}

void MediumQueries::eject() {
  Cdrecord tray(job_.settings(), job_.writerNo(), nullptr);
  tray.addArg("-eject");
  tray.run();
}

void MediumQueries::ejectReader() {
  const int readerNo = job_.readerNo();
  const WritingSettings::Reader* reader = job_.settings().reader(readerNo);
  if (reader == nullptr || !reader->device) throw new Exception("no reader %d", readerNo);
  Process tray(job_.settings().cdrecordPath.c_str());
  tray.addArg("dev=%s", reader->device->c_str());
  tray.addArg("-eject");
  tray.run();
}

void MediumQueries::load() {
  Cdrecord tray(job_.settings(), job_.writerNo(), nullptr);
  tray.addArg("-load");
  tray.run();
}

void MediumQueries::readATIP() {
  Cdrecord atip(job_.settings(), job_.writerNo(), &job_.disc());
  atip.addArg("-atip");
  atip.setOutputFile(job_.nextRunLogName());
  atip.run();
}

void MediumQueries::readMultiSessionInfo() {
  Cdrecord query(job_.settings(), job_.writerNo(), nullptr);
  query.addArg("-msinfo");
  query.startRecorded(job_.nextRunLogName());
  const char* first = query.nextLine(0);
  int last = 0;
  int next = 0;
  const bool found = first && std::sscanf(first, "%d,%d", &last, &next) == 2;
  drain(query);
  query.getResult();
  if (!found) {
    job_.disc().lastSessionStart = 0;
    job_.disc().nextSessionStart = 0;
    replies_.sendLine("HINT", "msinfo %d %d", 0, 0);
    return;
  }
  job_.disc().lastSessionStart = last;
  job_.disc().nextSessionStart = next;
  if (last > next) throw new Exception("invalid session offset");
  // In 1 KB units, which for a broken line may not fit an int.
  replies_.sendLine("HINT", "msinfo %lld %lld", 2LL * last, 2LL * next);
}

void MediumQueries::readTOC() {
  job_.disc().blank = 1;
  Cdrecord toc(job_.settings(), job_.writerNo(), &job_.disc());
  toc.addArg("-toc");
  toc.startRecorded(job_.nextRunLogName());
  while (const char* line = toc.nextLine(0)) {
    if (std::strncmp(line, "track:", 6) == 0) job_.disc().blank = 0;
  }
  toc.getResult();
}

bool MediumQueries::noDisc(bool ejectWhenEmpty) {
  for (int attempt = 1; attempt <= kMediumCheckAttempts; ++attempt) {
    Cdrecord inquiry(job_.settings(), job_.writerNo(), nullptr);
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
        clock_.pause(kTrayClosedWaitSeconds);
        continue;
      }
      if (ejectWhenEmpty) eject();
    }
    log.debug(kNoDiscTopic, "3");
    if (!inquiry.becomingReady()) return true;
    log.debug(kNoDiscTopic, "4");
    clock_.pause(kBecomingReadyWaitSeconds);
  }
  return true;
}

}  // namespace emberd
