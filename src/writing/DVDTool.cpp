// Shared steps of the DVD tool runs.
#include "writing/DVDTool.h"

#include <memory>

#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "writing/Process.h"

namespace emberd {

const char* DVDTool::rawDevice(int writerNo) {
  // The range test comes first, so the array is never indexed with a bad number; a configured
  // writer without a raw device is refused too.
  if (writerNo < 0 || writerNo >= config.nWriters || !config.writerRawDevices[writerNo]) {
    throw new Exception("no raw device for writer %d", writerNo);
  }
  return config.writerRawDevices[writerNo]->cString();
}

const char* DVDTool::nextLine(Process& tool, const char* timeoutText) {
  try {
    return tool.nextLine(kSilenceSeconds);
  } catch (Exception* e) {
    // Exceptions are thrown as heap pointers, so the catcher owns this one: it is freed when the
    // timeout text replaces it and released when passed on unchanged.
    std::unique_ptr<Exception> owned(e);
    tool.terminate();
    if (owned->message.equals("timeout")) throw new Exception("%s", timeoutText);
    throw owned.release();
  }
}

bool DVDTool::writeFailed(int result) {
  return result == 1 || result == Process::kNotExecuted || result == Process::kNoDirectory ||
         result >= Process::kWaitFailed;
}

void DVDTool::checkWriteResult(int result) {
  if (result == 0) return;
  log.printf(1, "result of growisofs = %d", result);
  // A result of 2, for example, is logged but does not fail the job.
  if (writeFailed(result)) throw new Exception("growisofs failed");
}

}  // namespace emberd
