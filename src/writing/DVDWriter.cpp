// Formatting DVD+RW and BD-RE media and writing sessions to DVD+ and BD media with the DVD tools.
// The DVD writing tool builds a file session's file system itself (it takes the image
// builder's options on its own command line) or copies an uploaded image; its output is
// turned into progress for the client and the writer's slot.
#include "writing/DVDWriter.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "foundation/Exception.h"
#include "foundation/FilePath.h"
#include "foundation/Log.h"
#include "writing/BlankDirectory.h"
#include "writing/CdArguments.h"
#include "writing/DVDArguments.h"
#include "writing/DVDTool.h"
#include "writing/DeviceSlot.h"
#include "writing/GrowisofsOutput.h"
#include "writing/ImageBuilder.h"
#include "writing/Process.h"
#include "writing/ReplyChannel.h"
#include "writing/WriteProgress.h"
#include "writing/WritingJob.h"

namespace emberd {

namespace {

// A run resets the writer's slot, starts a tool and reads its lines to the end, passing each to
// the client and turning the ones with numbers into progress. In a write, GrowisofsOutput parses
// the line, updates the job's DiscInfo and returns a Reading, which report spreads to client and
// slot; the block counts must be set before that, as the parser calculates from them. writeSession
// joins formatting and writing and allows one second attempt, with Retry carrying the choice out
// of the catch block.
enum class Retry { kWriteAgain, kFormatAndWriteAgain };

void reportImageComplete(ReplyChannel& replies, const DiscInfo& disc) {
  replies.sendLine("HINT", "percentDone 100");
  // The counts are in 2048-byte blocks, so doubling gives KB: 1000 blocks are sent as 2000.
  replies.sendLine("HINT", "capacity %d %d %d", 2 * disc.blocksTotal, 2 * disc.blocksCurrent,
                   2 * disc.blocksRemaining);
  log.printf(2, "mkisofs extentsWritten = %d MB", disc.imageKB / 1024);
  log.printf(4, "blocks0 = %d, blocks1 = %d, blocks2 = %d", disc.blocksTotal, disc.blocksCurrent,
             disc.blocksRemaining);
}

void report(ReplyChannel& replies, WritingJob& job, const GrowisofsOutput::Reading& reading) {
  DeviceSlot& slot = job.writerSlot();
  // 512 blocks of 2048 bytes make one MB, so 51200 blocks are logged as 100 MB.
  if (reading.blocksInUse) log.printf(2, "%d MB already in use", *reading.blocksInUse / 512);
  if (reading.bytePercent) {
    WriteProgress::reportPercent(replies, slot, static_cast<double>(*reading.bytePercent));
    // Both byte counts may be dereferenced here because read fills them whenever it sets
    // bytePercent.
    slot.reportBytes(*reading.bytesDone, *reading.bytesTotal);
  }
  if (reading.extentsWritten) reportImageComplete(replies, job.disc());
  if (reading.kbytes) {
    replies.sendLine("HINT", "KByte %ld", *reading.kbytes);
    // The factor is a long long so that the product does not overflow where long has 32 bits. The
    // total of -1 means unknown, which leaves the slot with a rate but no time left.
    slot.reportBytes(*reading.kbytes * 1024LL, -1);
  }
  if (reading.builderPercent) WriteProgress::reportPercent(replies, slot, *reading.builderPercent);
  // The client reads the tool's own line; the writer's slot shows the phase.
  if (reading.fixating && slot.state != DeviceSlot::kFixating) {
    // startRun also clears the percentage and the byte reports, so it runs only on the first of
    // the closing lines; the state check keeps later ones from resetting the slot again.
    slot.startRun(DeviceSlot::kFixating);
  }
}

/// Reads the writing tool's lines to the end. A line that reports a device or medium error
/// stops the tool and fails the write.
void readWriterOutput(ReplyChannel& replies, WritingJob& job, Process& writer,
                      GrowisofsOutput& output) {
  while (const char* line = DVDTool::nextLine(writer, "growisofs timeout")) {
    // Sent before it is parsed, so the client also gets the line that makes read throw.
    replies.sendLine("MKISOFS", "%s", line);
    try {
      report(replies, job, output.read(line));
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      // nextLine stops the tool only for its own failures. An error found while parsing arises
      // outside it, so the tool has to be stopped here.
      writer.terminate();
      throw owned.release();
    }
  }
}

}  // namespace

DVDWriter::DVDWriter(WritingJob& job, ReplyChannel& replies) : job_(job), replies_(replies) {}

bool DVDWriter::simulated() const { return job_.options().laserOff || !job_.settings().laser; }

void DVDWriter::format() {
  DeviceSlot& slot = job_.writerSlot();
  slot.startRun(DeviceSlot::kWriting);
  job_.setWriterObtainedTime(time(nullptr));
  replies_.sendLine("HINT", "dvd-format started");
  log.print(3, "Server::run_DVDplusRW_format");

  Process formatter(job_.settings().formatPath.c_str());
  CdArguments::addTo(formatter, DVDArguments::format(DVDTool::rawDevice(job_), job_.options()));
  formatter.startRecorded(job_.nextRunLogName());
  while (const char* line = DVDTool::nextLine(formatter, "run_DVDplusRW_format timeout")) {
    replies_.sendLine("MKISOFS", "%s", line);
    if (std::optional<double> percent = GrowisofsOutput::formatPercent(line)) {
      WriteProgress::reportPercent(replies_, slot, *percent);
    }
  }
  // A medium that is formatted already makes the tool refuse; the write goes on regardless.
  const int result = formatter.getResult();
  if (result != 0) log.printf(1, "result of dvd+rw-format = %d", result);
}

void DVDWriter::write() {
  job_.writerSlot().startRun(DeviceSlot::kWriting);
  // Starts from the nominal capacity with nothing used. If the tool later names the offsets of an
  // earlier session, the parser lowers blocksCurrent by the blocks in use.
  job_.disc().blocksTotal = JobOptions::nominalBlocks(job_.options().medium);
  job_.disc().blocksCurrent = job_.disc().blocksTotal;
  job_.setWriterObtainedTime(time(nullptr));
  replies_.sendLine("HINT", "growisofs started");
  const std::string path = job_.firstTrack();
  log.write(3, emptyString + "Server::growisofs " + path.c_str());

  DVDArguments::Content content;
  // Content holds a bare pointer into the local string, so path must stay alive and unchanged
  // until the arguments are built.
  content.path = path.c_str();
  content.fileSession = isDirectory(path.c_str());
  content.hasVideoTS = content.fileSession && isDirectory((path + "/VIDEO_TS").c_str());
  const char* device = DVDTool::rawDevice(job_);
  Process writer(job_.settings().growisofsPath.c_str());
  CdArguments::addTo(writer, DVDArguments::write(device, content, job_.options(), simulated()));
  // For a directory the image builder's options must follow the write list, so ImageBuilder
  // completes the command line and starts the tool. An image needs no such options and is started
  // directly.
  if (content.fileSession) {
    ImageBuilder(job_, replies_).start(writer);
  } else {
    writer.startRecorded(job_.nextRunLogName());
  }
  GrowisofsOutput output(job_.disc(), device);
  readWriterOutput(replies_, job_, writer, output);
  DVDTool::checkWriteResult(writer.getResult());
}

void DVDWriter::writeSession() {
  if (job_.options().format) format();
  // Set on each path that reaches its use below: the try block returns on success, and a failure
  // with no retry is thrown on.
  Retry retry;
  try {
    write();
    return;
  } catch (Exception* e) {
    std::unique_ptr<Exception> failure(e);
    // Tested before blankTOC, so a device that could not be opened is only written again, even in
    // a blankTOC job, and not formatted first.
    if (failure->is(ErrorKind::kDeviceUnavailable)) {
      retry = Retry::kWriteAgain;
    } else if (job_.options().blankTOC) {
      retry = Retry::kFormatAndWriteAgain;
    } else {
      throw failure.release();
    }
    log.write(2, emptyString + "DVDplusRW::writeDVD retrying after: " + failure->message);
  }
  if (retry == Retry::kFormatAndWriteAgain) format();
  // Outside the try block, so a second failure goes straight to the caller and a session is
  // written at most twice.
  write();
}

void DVDWriter::blank(const char* mode) {
  DeviceSlot& slot = job_.writerSlot();
  slot.startRun(DeviceSlot::kBlanking);
  job_.disc().blocksTotal = JobOptions::nominalBlocks(job_.options().medium);
  job_.disc().blocksCurrent = job_.disc().blocksTotal;
  job_.setWriterObtainedTime(time(nullptr));
  replies_.sendLine("HINT", "growisofs started");
  log.write(3, emptyString + "DVDplusRW::run_cdrecordBlank " + mode);

  const bool zeros = std::strcmp(mode, "all") == 0;
  // The tool builds the empty file system from this directory, so it is prepared before the start.
  // Mode "all" reads from /dev/zero and does not need it.
  if (!zeros) BlankDirectory::prepare(DVDArguments::kBlankDirectory);
  Process blanker(job_.settings().growisofsPath.c_str());
  CdArguments::addTo(blanker, DVDArguments::blank(DVDTool::rawDevice(job_), mode,
                                                  DVDArguments::kBlankDirectory, simulated()));
  blanker.startRecorded(job_.nextRunLogName());
  while (const char* line = DVDTool::nextLine(blanker, "growisofs timeout")) {
    replies_.sendLine("MKISOFS", "%s", line);
    // Only the percentage is taken from the line. Unlike in a write, an error line does not throw
    // here; a failed blank shows in the result checked after the loop.
    if (std::optional<long long> percent = GrowisofsOutput::bytePercent(line)) {
      WriteProgress::reportPercent(replies_, slot, static_cast<double>(*percent));
    }
  }
  DVDTool::checkWriteResult(blanker.getResult());
}

}  // namespace emberd
