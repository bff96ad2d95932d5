// Building (or, with the image on the fly, measuring) the ISO 9660 image of a file session
// with the image builder, and the builder's progress for the client.
#include <cstdio>
#include <memory>
#include <string>

#include "config/Config.h"
#include "daemon/Server.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "store/Session.h"
#include "writing/CdArguments.h"
#include "writing/DeviceSlot.h"
#include "writing/MkisofsOutput.h"
#include "writing/Process.h"
#include "writing/WriteProgress.h"

namespace emberd {

namespace {

constexpr int kImageBuilderTimeoutSeconds = 120;

/// The directory the image is built from: the session's data track.
std::string contentDirectory(Server& server) {
  server.requireSession();
  const FilePath* track = server.session->firstStoredTrack();
  if (!track) throw new Exception("empty session");
  return track->cString();
}

/// Reads what one line of the image builder says about the image and its progress.
void interpretImageLine(Server& server, const char* line) {
  int blocks = 0;
  if (std::sscanf(line, "Total extents scheduled to be written = %d", &blocks) == 1) {
    server.discInfo.imageBlocks = blocks;
  }
  const MkisofsOutput builder = MkisofsOutput::read(line);
  if (builder.extentsWritten) {
    server.discInfo.imageKB = static_cast<int>(2 * *builder.extentsWritten);
    log.printf(3, "mkisofs extentsWritten = %d MB", server.discInfo.imageKB / 1024);
  }
  if (builder.kbytes) server.sendLine("HINT", "KByte %ld", *builder.kbytes);
  if (builder.percent) WriteProgress::reportPercent(server, *builder.percent);
}

}  // namespace

void Server::startMkisofs(Process& process) {
  const std::string contentDir = contentDirectory(*this);
  const bool cdr = options.medium == JobOptions::kCDR;
  if (cdr && (discInfo.lastSessionStart < 0 || discInfo.nextSessionStart < 0)) {
    readMultiSessionInfo();
  }
  process.setOutputFile(nextRunLogName());
  CdArguments::addTo(process, CdArguments::imageOptions(*this, contentDir.c_str()));
  process.logArgs();
  // On the fly the image leaves on standard output, so the messages need their own channel.
  process.start(contentDir.c_str(), config.imageOnTheFly && cdr);
}

void Server::run_mkisofs() {
  DeviceSlot& slot = writerSlots[writerNo];
  slot.percentDone = 0;
  slot.state = DeviceSlot::kMakingImage;
  log.write(2, emptyString + "Server::run_mkisofs " + contentDirectory(*this).c_str());

  Process builder(config.getActiveValue("mkisofsPath"));
  if (config.imageOnTheFly) builder.addArg("-print-size");
  startMkisofs(builder);
  for (;;) {
    const char* line = nullptr;
    try {
      line = builder.nextLine(kImageBuilderTimeoutSeconds);
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      builder.terminate();
      if (owned->message.equals("timeout")) throw new Exception("mkisofs timeout");
      throw owned.release();
    }
    if (!line) break;
    sendLine("MKISOFS", "%s", line);
    interpretImageLine(*this, line);
  }
  if (builder.getResult() != 0) throw new Exception("can't make CD-image");
}

}  // namespace emberd
