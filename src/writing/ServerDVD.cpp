// Formatting DVD+RW media and writing sessions to DVD+RW and DVD+R media with the DVD tools.
// The DVD writing tool builds a file session's file system itself (it takes the image
// builder's options on its own command line) or copies an uploaded image; its output is
// turned into progress for the client and the writer's slot.
#include <ctime>
#include <memory>
#include <string>

#include "config/Config.h"
#include "daemon/Server.h"
#include "foundation/Exception.h"
#include "foundation/FilePath.h"
#include "foundation/Log.h"
#include "store/Session.h"
#include "writing/CdArguments.h"
#include "writing/DVDArguments.h"
#include "writing/DVDTool.h"
#include "writing/DeviceSlot.h"
#include "writing/GrowisofsOutput.h"
#include "writing/Process.h"
#include "writing/WriteProgress.h"

namespace emberd {

namespace {

std::string contentPath(Server& server) {
  server.requireSession();
  const FilePath* track = server.session->firstStoredTrack();
  if (!track) throw new Exception("empty session");
  return track->cString();
}

void reportImageComplete(Server& server) {
  const DiscInfo& disc = server.discInfo;
  server.sendLine("HINT", "percentDone 100");
  server.sendLine("HINT", "capacity %d %d %d", 2 * disc.blocksTotal, 2 * disc.blocksCurrent,
                  2 * disc.blocksRemaining);
  log.printf(2, "mkisofs extentsWritten = %d MB", disc.imageKB / 1024);
  log.printf(4, "blocks0 = %d, blocks1 = %d, blocks2 = %d", disc.blocksTotal, disc.blocksCurrent,
             disc.blocksRemaining);
}

void report(Server& server, const GrowisofsOutput::Reading& reading) {
  if (reading.blocksInUse) log.printf(2, "%d MB already in use", *reading.blocksInUse / 512);
  if (reading.bytePercent) {
    WriteProgress::reportPercent(server, static_cast<double>(*reading.bytePercent));
  }
  if (reading.extentsWritten) reportImageComplete(server);
  if (reading.kbytes) server.sendLine("HINT", "KByte %ld", *reading.kbytes);
  if (reading.builderPercent) WriteProgress::reportPercent(server, *reading.builderPercent);
}

/// Reads the writing tool's lines to the end. A line that reports a device or medium error
/// stops the tool and fails the write.
void readWriterOutput(Server& server, Process& writer, GrowisofsOutput& output) {
  while (const char* line = DVDTool::nextLine(writer, "growisofs timeout")) {
    server.sendLine("MKISOFS", "%s", line);
    try {
      report(server, output.read(line));
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      writer.terminate();
      throw owned.release();
    }
  }
}

}  // namespace

void Server::run_DVDplusRW_format() {
  writerSlots[writerNo].startRun(DeviceSlot::kWriting);
  writerObtainedTime = time(nullptr);
  sendLine("HINT", "dvd-format started");
  log.print(3, "Server::run_DVDplusRW_format");

  Process formatter(config.getActiveValue("DVDplusRW_formatPath"));
  CdArguments::addTo(formatter, DVDArguments::format(DVDTool::rawDevice(writerNo)));
  formatter.startRecorded(nextRunLogName());
  while (const char* line = DVDTool::nextLine(formatter, "run_DVDplusRW_format timeout")) {
    sendLine("MKISOFS", "%s", line);
    if (std::optional<double> percent = GrowisofsOutput::formatPercent(line)) {
      WriteProgress::reportPercent(*this, *percent);
    }
  }
  // A medium that is formatted already makes the tool refuse; the write goes on regardless.
  const int result = formatter.getResult();
  if (result != 0) log.printf(1, "result of dvd+rw-format = %d", result);
}

void Server::growisofs() {
  writerSlots[writerNo].startRun(DeviceSlot::kWriting);
  discInfo.blocksTotal = GrowisofsOutput::kDVDBlocks;
  discInfo.blocksCurrent = GrowisofsOutput::kDVDBlocks;
  writerObtainedTime = time(nullptr);
  sendLine("HINT", "growisofs started");
  const std::string path = contentPath(*this);
  log.write(3, emptyString + "Server::growisofs " + path.c_str());

  DVDArguments::Content content;
  content.path = path.c_str();
  content.fileSession = isDirectory(path.c_str());
  content.hasVideoTS = content.fileSession && isDirectory((path + "/VIDEO_TS").c_str());
  const char* device = DVDTool::rawDevice(writerNo);
  Process writer(config.getActiveValue("growisofsPath"));
  CdArguments::addTo(
      writer, DVDArguments::write(device, content, options, options.laserOff || !config.laser));
  if (content.fileSession) {
    startMkisofs(writer);
  } else {
    writer.startRecorded(nextRunLogName());
  }
  GrowisofsOutput output(discInfo, device);
  readWriterOutput(*this, writer, output);
  DVDTool::checkWriteResult(writer.getResult());
}

}  // namespace emberd
