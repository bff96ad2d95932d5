// Blanking a CD-RW and copying a CD from the reader to the writer, with the writing tool or
// with the copying tool. The writer slot shows what the writer does; the reader's slot and the
// release of both belong to the commands.
#include <ctime>
#include <memory>
#include <string>

#include "config/Config.h"
#include "daemon/Server.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "writing/CdArguments.h"
#include "writing/Cdrdao.h"
#include "writing/Cdrecord.h"
#include "writing/DeviceSlot.h"
#include "writing/WriteProgress.h"

namespace emberd {

namespace {

constexpr int kBlankPollSeconds = 1;

[[noreturn]] void throwWriterFailure(const Cdrecord& writer) {
  const std::string text = writer.errorText();
  throw new Exception("%s", text.empty() ? "unknown cdrecord error" : text.c_str());
}

/// The next line of the blanking run, or null at its end; `silent` tells that a second went
/// by without output.
const char* nextBlankLine(Cdrecord& blanker, bool& silent) {
  silent = false;
  try {
    return blanker.nextLine(kBlankPollSeconds);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    if (!owned->message.equals("timeout")) throw owned.release();
    silent = true;
    return nullptr;
  }
}

}  // namespace

void Server::run_cdrecordBlank(const char* mode) {
  writerSlots[writerNo].startRun(DeviceSlot::kBlanking);
  log.print(4, "Server::run_cdrecordBlank");
  Cdrecord blanker(writerNo, &discInfo);
  CdArguments::addTo(blanker, CdArguments::blankOptions(mode, options.speed));
  blanker.startRecorded(nextRunLogName());

  const time_t started = time(nullptr);
  for (;;) {
    bool silent = false;
    const char* line = nextBlankLine(blanker, silent);
    if (line) {
      sendLine("CDRECORD", "%s", line);
    } else if (silent) {
      const int expected = WriteProgress::expectedBlankSeconds(mode, discInfo);
      WriteProgress::reportPercent(*this,
                                   WriteProgress::blankPercent(time(nullptr) - started, expected));
    } else {
      break;
    }
  }
  if (blanker.getResult() != 0) throwWriterFailure(blanker);
  WriteProgress::reportPercent(*this, 100);
}

void Server::run_cdrecordCopy() {
  writerObtainedTime = time(nullptr);
  writerSlots[writerNo].startRun(DeviceSlot::kWriting);
  log.print(4, "Server::run_cdrecordCopy");
  Cdrecord writer(writerNo, &discInfo);
  CdArguments::addTo(writer, CdArguments::cdrecordCopyOptions(*this));
  writer.startRecorded(nextRunLogName());
  while (const char* line = writer.nextLine(0)) {
    WriteProgress::reportWriterLine(*this, writer, line);
  }
  if (writer.getResult() != 0) throwWriterFailure(writer);
  if (discInfo.singleSession) sendLine("HINT", "CD was closed");
}

void Server::run_cdrdaoCopy() {
  writerObtainedTime = time(nullptr);
  writerSlots[writerNo].startRun(DeviceSlot::kWriting);
  log.print(4, "Server::run_cdrdaoCopy");
  Cdrdao copier(&discInfo);
  CdArguments::addTo(copier, CdArguments::cdrdaoCopyArguments(*this));
  copier.startRecorded(nextRunLogName());
  while (const char* line = copier.nextLine(0)) {
    WriteProgress::reportCopierLine(*this, copier, line);
  }
  // A copy that the tool could not make must not be reported as written.
  const int result = copier.getResult();
  if (result != 0) {
    log.printf(1, "Server::run_cdrdaoCopy: cdrdao result %d", result);
    throw new Exception("cdrdao failed");
  }
}

}  // namespace emberd
