// Copying a CD from the reader to the writer, with the writing tool or with the copying tool.
#include "writing/CdCopier.h"

#include <ctime>
#include <memory>
#include <string>

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "writing/CdArguments.h"
#include "writing/Cdrdao.h"
#include "writing/Cdrecord.h"
#include "writing/DeviceSlot.h"
#include "writing/ReplyChannel.h"
#include "writing/WriteProgress.h"
#include "writing/WritingJob.h"

namespace emberd {

// Only references are kept, so the job and the reply channel must outlive the copier.
CdCopier::CdCopier(WritingJob& job, ReplyChannel& replies) : job_(job), replies_(replies) {}

// Runs the tool once and reads it to its end. Cdrecord interprets each line before it is reported,
// and may throw out of the loop. Unlike CdWriter::write(), a medium without room for a further
// session starts no second, closed run here.
void CdCopier::copyWithCdrecord() {
  job_.setWriterObtainedTime(time(nullptr));
  DeviceSlot& slot = job_.writerSlot();
  slot.startRun(DeviceSlot::kWriting);
  log.print(4, "Server::run_cdrecordCopy");
  Cdrecord writer(job_.settings(), job_.writerNo(), &job_.disc());
  CdArguments::addTo(writer, CdArguments::cdrecordCopyOptions(job_));
  writer.startRecorded(job_.nextRunLogName());
  while (const char* line = writer.nextLine(0)) {
    WriteProgress::reportWriterLine(replies_, slot, job_.disc(), writer, line);
  }
  if (writer.getResult() != 0) throw writer.failure();
  // Cdrecord sets this flag while the loop reads the tool's start line, so it is looked at only
  // after the run.
  if (job_.disc().singleSession) replies_.sendLine("HINT", "CD was closed");
}

void CdCopier::copyWithCdrdao() {
  job_.setWriterObtainedTime(time(nullptr));
  DeviceSlot& slot = job_.writerSlot();
  slot.startRun(DeviceSlot::kWriting);
  log.print(4, "Server::run_cdrdaoCopy");
  Cdrdao copier(job_.settings(), &job_.disc());
  CdArguments::addTo(copier, CdArguments::cdrdaoCopyArguments(job_));
  copier.startRecorded(job_.nextRunLogName());
  while (const char* line = copier.nextLine(0)) {
    WriteProgress::reportCopierLine(replies_, slot, copier, line);
  }
  // A copy that the tool could not make must not be reported as written.
  const int result = copier.getResult();
  if (result != 0) {
    log.printf(1, "Server::run_cdrdaoCopy: cdrdao result %d", result);
    // Cdrdao keeps no error text as Cdrecord does, so the exception carries fixed words and the
    // numeric result goes to the log alone.
    throw new Exception(ErrorKind::kCopierFailed, "cdrdao failed");
  }
}

}  // namespace emberd
