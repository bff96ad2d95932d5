// Shared steps of the DVD tool runs.
#include "writing/DVDTool.h"

#include <memory>

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "writing/Process.h"
#include "writing/WritingJob.h"

namespace emberd {

// The DVD runs share this frame: look up the device path, read the tool's lines until null, then
// judge its result. Failures leave as exceptions thrown by pointer, so whoever catches one owns
// it.
const char* DVDTool::rawDevice(const WritingJob& job) {
  const WritingSettings::Writer* writer = job.settings().writer(job.writerNo());
  if (writer == nullptr || !writer->rawDevice) {
    throw new Exception("no raw device for writer %d", job.writerNo());
  }
  return writer->rawDevice->c_str();
}

const char* DVDTool::nextLine(Process& tool, const char* timeoutText) {
  try {
    return tool.nextLine(kSilenceSeconds);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    // Whatever ends the reading early, the tool is stopped before the exception goes on.
    tool.terminate();
    if (owned->is(ErrorKind::kTimeout)) throw new Exception(ErrorKind::kTimeout, "%s", timeoutText);
    throw owned.release();
  }
}

bool DVDTool::writeFailed(int result) {
  return result == 1 || result == Process::kNotExecuted || result == Process::kNoDirectory ||
         result >= Process::kWaitFailed;
}

void DVDTool::checkWriteResult(int result) {
  if (result == 0) return;
  // Logged before it is judged, so a result that passes as a warning, such as 2, still leaves a
  // trace.
  log.printf(1, "result of growisofs = %d", result);
  if (writeFailed(result)) throw new Exception(ErrorKind::kDVDWriterFailed, "growisofs failed");
}

}  // namespace emberd
