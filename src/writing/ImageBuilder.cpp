// Building (or, with the image on the fly, measuring) the ISO 9660 image of a file session
// with the image builder, and the builder's progress for the client.
#include "writing/ImageBuilder.h"

#include <ftw.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "writing/CdArguments.h"
#include "writing/DeviceSlot.h"
#include "writing/MediumQueries.h"
#include "writing/MkisofsOutput.h"
#include "writing/Process.h"
#include "writing/ReplyChannel.h"
#include "writing/WriteProgress.h"
#include "writing/WritingJob.h"

namespace emberd {

namespace {

constexpr int kImageBuilderTimeoutSeconds = 120;
constexpr int kOpenDirectories = 16;

/// Stops the walk (non-zero) at the first large file.
int stopAtLargeFile(const char*, const struct stat* info, int type, struct FTW*) {
  return type == FTW_F && info->st_size >= ImageBuilder::kLargeFileBytes ? 1 : 0;
}

}  // namespace

bool ImageBuilder::holdsLargeFile(const char* dir) {
  // Without FTW_PHYS the walk follows links, and it visits no directory twice.
  return nftw(dir, stopAtLargeFile, kOpenDirectories, 0) == 1;
}

ImageBuilder::ImageBuilder(WritingJob& job, ReplyChannel& replies) : job_(job), replies_(replies) {}

/// Reads what one line of the image builder says about the image and its progress.
void ImageBuilder::interpretLine(const char* line) {
  int blocks = 0;
  if (std::sscanf(line, "Total extents scheduled to be written = %d", &blocks) == 1) {
    job_.disc().imageBlocks = blocks;
  }
  const MkisofsOutput builder = MkisofsOutput::read(line);
  if (builder.extentsWritten) {
    job_.disc().imageKB = static_cast<int>(2 * *builder.extentsWritten);
    log.printf(3, "mkisofs extentsWritten = %d MB", job_.disc().imageKB / 1024);
  }
  if (builder.kbytes) {
    replies_.sendLine("HINT", "KByte %ld", *builder.kbytes);
    job_.writerSlot().reportBytes(*builder.kbytes * 1024LL, -1);
  }
  if (builder.percent) WriteProgress::reportPercent(replies_, job_.writerSlot(), *builder.percent);
}

void ImageBuilder::start(Process& process) {
  const std::string contentDir = job_.firstTrack();
  const bool cdr = job_.options().medium == JobOptions::kCDR;
  if (cdr && (job_.disc().lastSessionStart < 0 || job_.disc().nextSessionStart < 0)) {
    MediumQueries(job_, replies_).readMultiSessionInfo();
  }
  process.setOutputFile(job_.nextRunLogName());
  CdArguments::addTo(process, CdArguments::imageOptions(job_, contentDir.c_str()));
  process.logArgs();
  // On the fly the image leaves on standard output, so the messages need their own channel.
  process.start(contentDir.c_str(), job_.settings().imageOnTheFly && cdr);
}

void ImageBuilder::build(const std::function<void()>& alongside) {
  DeviceSlot& slot = job_.writerSlot();
  slot.percentDone = 0;
  slot.forgetBytes();
  slot.state = DeviceSlot::kMakingImage;
  log.write(2, emptyString + "Server::run_mkisofs " + job_.firstTrack().c_str());

  const bool onTheFly = job_.settings().imageOnTheFly;
  Process builder(job_.settings().mkisofsPath.c_str());
  if (onTheFly) builder.addArg("-print-size");
  start(builder);
  if (onTheFly && alongside) alongside();
  for (;;) {
    const char* line = nullptr;
    try {
      line = builder.nextLine(kImageBuilderTimeoutSeconds);
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      builder.terminate();
      if (owned->is(ErrorKind::kTimeout)) {
        throw new Exception(ErrorKind::kTimeout, "mkisofs timeout");
      }
      throw owned.release();
    }
    if (!line) break;
    replies_.sendLine("MKISOFS", "%s", line);
    interpretLine(line);
  }
  if (builder.getResult() != 0) {
    throw new Exception(ErrorKind::kImageBuilderFailed, "can't make CD-image");
  }
}

}  // namespace emberd
