#include "daemon/DVDplusRW.h"

#include "config/Config.h"
#include "foundation/Exception.h"

namespace emberd {

void DVDplusRW::checkDVDWriter() {
  if (config.writerIsDVDplusRW[0]) return;
  const String* writer = config.writerNames[0];
  throw new Exception("%s does not seem to be a DVD+RW writer",
                      writer != nullptr ? writer->cString() : "unknown");
}

}  // namespace emberd
