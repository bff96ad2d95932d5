// The DVD side of the protocol handler: the check that the writer takes DVD+RW media, and the
// blanking and writing of DVD+ and BD media, which the DVD driver of the writing layer does.
#include "daemon/DVDplusRW.h"

#include "config/Config.h"
#include "foundation/Exception.h"
#include "writing/DVDWriter.h"

namespace emberd {

void DVDplusRW::checkDVDWriter() {
  if (config.writerIsDVDplusRW[0]) return;
  const String* writer = config.writerNames[0];
  throw new Exception("%s does not seem to be a DVD+RW writer",
                      writer != nullptr ? writer->cString() : "unknown");
}

void DVDplusRW::run_cdrecordBlank(WritingJob& job, ReplyChannel& replies, const char* mode) {
  if (!JobOptions::rewritableWithDVDTools(job.options().medium)) {
    Server::run_cdrecordBlank(job, replies, mode);
    return;
  }
  DVDWriter(job, replies).blank(mode);
}

void DVDplusRW::writeDVD(WritingJob& job, ReplyChannel& replies) {
  DVDWriter(job, replies).writeSession();
}

}  // namespace emberd
