// The DVD side of the protocol handler: the check that the writer takes DVD+RW media, blanking
// a DVD+RW and writing a session to DVD media, with the retries that the DVD writing tool needs.
#include "daemon/DVDplusRW.h"

#include <cstring>
#include <ctime>
#include <memory>

#include "config/Config.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "writing/BlankDirectory.h"
#include "writing/CdArguments.h"
#include "writing/DVDArguments.h"
#include "writing/DVDTool.h"
#include "writing/DeviceSlot.h"
#include "writing/GrowisofsOutput.h"
#include "writing/Process.h"
#include "writing/WriteProgress.h"

namespace emberd {

namespace {

enum class Retry { kWriteAgain, kFormatAndWriteAgain };

}  // namespace

void DVDplusRW::checkDVDWriter() {
  if (config.writerIsDVDplusRW[0]) return;
  // The name may be null, in which case the message says "unknown".
  const String* writer = config.writerNames[0];
  throw new Exception("%s does not seem to be a DVD+RW writer",
                      writer != nullptr ? writer->cString() : "unknown");
}

void DVDplusRW::run_cdrecordBlank(const char* mode) {
  // Other media take the base class's blanking; everything below is for DVD+RW alone.
  if (options.medium != JobOptions::kDVDplusRW) {
    Server::run_cdrecordBlank(mode);
    return;
  }
  writerSlots[writerNo].startRun(DeviceSlot::kBlanking);
  discInfo.blocksTotal = GrowisofsOutput::kDVDBlocks;
  discInfo.blocksCurrent = GrowisofsOutput::kDVDBlocks;
  writerObtainedTime = time(nullptr);
  sendLine("HINT", "growisofs started");
  log.write(3, emptyString + "DVDplusRW::run_cdrecordBlank " + mode);

  // Only the exact text "all" overwrites the medium. DVDArguments::blank makes the same
  // comparison, and the two must agree, or the tool would be given a directory that was not
  // prepared.
  const bool zeros = std::strcmp(mode, "all") == 0;
  if (!zeros) BlankDirectory::prepare(DVDArguments::kBlankDirectory);
  Process blanker(config.getActiveValue("growisofsPath"));
  CdArguments::addTo(blanker, DVDArguments::blank(DVDTool::rawDevice(writerNo), mode,
                                                  DVDArguments::kBlankDirectory,
                                                  options.laserOff || !config.laser));
  blanker.startRecorded(nextRunLogName());
  while (const char* line = DVDTool::nextLine(blanker, "growisofs timeout")) {
    sendLine("MKISOFS", "%s", line);
    if (std::optional<long long> percent = GrowisofsOutput::bytePercent(line)) {
      WriteProgress::reportPercent(*this, static_cast<double>(*percent));
    }
  }
  // The output has ended by now. A result such as 2 is only logged, so blanking still counts as
  // done.
  DVDTool::checkWriteResult(blanker.getResult());
}

void DVDplusRW::writeDVD() {
  // Outside the try block, so an exception from this first format leaves the method without a
  // retry.
  if (options.format) run_DVDplusRW_format();
  Retry retry;
  try {
    growisofs();
    return;
  } catch (Exception* e) {
    std::unique_ptr<Exception> failure(e);
    // Compares only the start of the message, so a device path may follow it.
    if (failure->message.startsWith("unable to open")) {
      retry = Retry::kWriteAgain;
    } else if (options.blankTOC) {
      retry = Retry::kFormatAndWriteAgain;
    } else {
      // Gives up ownership so that the exception outlives the unique_ptr and reaches the caller.
      throw failure.release();
    }
    log.write(2, emptyString + "DVDplusRW::writeDVD retrying after: " + failure->message);
  }
  // Runs after the catch block, when the first exception has been freed; an exception here or in
  // the second write goes to the caller.
  if (retry == Retry::kFormatAndWriteAgain) run_DVDplusRW_format();
  growisofs();
}

}  // namespace emberd
