// Blanking a CD-RW with the writing tool, with an estimated progress while the tool is silent.
#include "writing/CdBlanker.h"

#include <ctime>
#include <memory>
#include <string>

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "writing/CdArguments.h"
#include "writing/Cdrecord.h"
#include "writing/DeviceSlot.h"
#include "writing/ReplyChannel.h"
#include "writing/WriteProgress.h"
#include "writing/WritingJob.h"

namespace emberd {

namespace {

constexpr int kBlankPollSeconds = 1;

/// The next line of the blanking run, or null at its end; `silent` tells that a second went
/// by without output.
const char* nextBlankLine(Cdrecord& blanker, bool& silent) {
  silent = false;
  try {
    return blanker.nextLine(kBlankPollSeconds);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    if (!owned->is(ErrorKind::kTimeout)) throw owned.release();
    silent = true;
    return nullptr;
  }
}

}  // namespace

CdBlanker::CdBlanker(WritingJob& job, ReplyChannel& replies) : job_(job), replies_(replies) {}

void CdBlanker::blank(const char* mode) {
  DeviceSlot& slot = job_.writerSlot();
  slot.startRun(DeviceSlot::kBlanking);
  log.print(4, "Server::run_cdrecordBlank");
  Cdrecord blanker(job_.settings(), job_.writerNo(), &job_.disc());
  CdArguments::addTo(blanker, CdArguments::blankOptions(job_, mode));
  blanker.startRecorded(job_.nextRunLogName());

  const time_t started = time(nullptr);
  for (;;) {
    bool silent = false;
    const char* line = nextBlankLine(blanker, silent);
    if (line) {
      replies_.sendLine("CDRECORD", "%s", line);
    } else if (silent) {
      const int expected = WriteProgress::expectedBlankSeconds(mode, job_.disc());
      WriteProgress::reportPercent(replies_, slot,
                                   WriteProgress::blankPercent(time(nullptr) - started, expected));
    } else {
      break;
    }
  }
  if (blanker.getResult() != 0) throw blanker.failure();
  WriteProgress::reportPercent(replies_, slot, 100);
}

}  // namespace emberd
