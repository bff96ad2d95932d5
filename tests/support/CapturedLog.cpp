// CapturedLog: the process log pointed at a private file for one test, and the lines read back from
// it.
#include "support/CapturedLog.h"

#include "config/Config.h"
#include "foundation/Log.h"
#include "support/TestFiles.h"

namespace emberd::test_support {

CapturedLog::CapturedLog(int level, const char* topics)
    : savedDir_(config.logDir->cString()),
      savedDebug_(config.debug->cString()),
      savedLevel_(config.logLevel) {
  dir_.emplace("log");
  log.setDirectory(dir_->path().c_str());
  log.setDebugTopics(topics);
  log.setLevel(level);
  log.open(false);
  // A line of its own first, so that the test's first line is never taken for a repeat of
  // the last line logged before.
  log.print(1, "---- captured log ----");
}

CapturedLog::~CapturedLog() {
  dir_.reset();
  log.open(false);  // the directory is gone: no log
  log.setDirectory(savedDir_.c_str());
  log.setDebugTopics(savedDebug_.c_str());
  log.setLevel(savedLevel_);
}

std::string CapturedLog::text() const { return readFile(dir_->file("log")); }

}  // namespace emberd::test_support
