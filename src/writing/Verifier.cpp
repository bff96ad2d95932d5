// Verification of a written medium: the verifier compares the medium in the writer with the
// session's files or image, or, for a copy, with the master CD in the reader, and its lines
// become progress for the client and the verdict.
#include "writing/Verifier.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/Exception.h"
#include "foundation/FilePath.h"
#include "foundation/Log.h"
#include "writing/DeviceSlot.h"
#include "writing/JobOptions.h"
#include "writing/MediumQueries.h"
#include "writing/Process.h"
#include "writing/ReplyChannel.h"
#include "writing/WritingJob.h"

namespace emberd {

namespace {

/// Kilobytes taken as the medium's size when the writer reported none: 100 MB.
constexpr std::int64_t kUnknownSizeKB = 102400;
constexpr long long kBytesPerMB = 1024 * 1024;  // the verifier's megabytes

/// What the medium is compared with.
struct VerifySource {
  std::string path;
  bool directory = false;
};

/// The raw device of a configured writer or reader (`device`, null for none); throws "no raw
/// device for <what> <number>" without one.
template <typename Device>
const char* rawDevice(const Device* device, int index, const char* what) {
  if (device == nullptr || !device->rawDevice) {
    throw new Exception("no raw device for %s %d", what, index + 1);
  }
  return device->rawDevice->c_str();
}

/// The medium's used size in kilobytes as the writer reported it, or 100 MB when unknown.
std::int64_t mediumKB(const DiscInfo& disc) {
  std::int64_t size = 0;
  if (disc.blocksCurrent > disc.blocksRemaining) {
    size = static_cast<std::int64_t>(disc.blocksCurrent - disc.blocksRemaining) *
           (disc.sectorSize / 512) / 2;
  }
  return size > 0 ? size : kUnknownSizeKB;
}

/// The source of the comparison: the master CD while a copy holds a reader; otherwise the
/// session's content, which is verified only when it is a file session or a disc image.
/// False when there is nothing to verify.
bool findSource(const WritingJob& job, VerifySource& source) {
  if (job.readerNo() >= 0) {
    source.path = rawDevice(job.settings().reader(job.readerNo()), job.readerNo(), "reader");
    return true;
  }
  source.path = job.firstTrackIfAny();
  if (source.path.empty()) return false;
  source.directory = isDirectory(source.path.c_str());
  return source.directory || source.path.find(".iso") != std::string::npos;
}

}  // namespace

Verifier::Verifier(WritingJob& job, ReplyChannel& replies) : job_(job), replies_(replies) {}

void Verifier::verify() {
  log.print(4, "Server::verify()");
  const WritingSettings& settings = job_.settings();
  if (job_.options().laserOff || !settings.laser) return;
  VerifySource source;
  if (!findSource(job_, source)) return;
  VerificationResult& result = job_.verification();
  result = VerificationResult{};
  const char* writerDevice = rawDevice(settings.writer(job_.writerNo()), job_.writerNo(), "writer");

  DeviceSlot& slot = job_.writerSlot();
  slot.percentDone = 0;
  slot.forgetBytes();
  slot.state = DeviceSlot::kVerifying;
  replies_.sendLine("HINT", "verifying");
  // The drive reads the new medium afresh after the tray went out and in again.
  MediumQueries trays(job_, replies_);
  trays.eject();
  trays.load();

  Process verifier(settings.verifyPath.c_str());
  if (settings.maxVerifySpeed) verifier.addArg("maxSpeed=%d", *settings.maxVerifySpeed);
  // The disc of a file session holds the manifest beside the files: the verifier checks both.
  if (source.directory && !job_.manifestFile().empty()) {
    verifier.addArg("manifest=%s", job_.manifestFile().c_str());
  }
  verifier.addArg("%s", source.path.c_str());
  verifier.addArg("%s", writerDevice);
  verifier.startRecorded(job_.nextRunLogName());

  const std::int64_t sizeKB = mediumKB(job_.disc());
  int verifyErrors = 0;
  std::string lastMessage;
  while (const char* line = verifier.nextLine(0)) {
    if (*line == '\0') continue;
    const bool imageSum = strncmp(line, "image sha256 ", 13) == 0;
    // The sum of the medium is a line of the verifier's that older clients never saw.
    if (!imageSum || job_.options().protocol >= JobOptions::kJobLinesProtocol) {
      replies_.sendLine("Assayer", "%s", line);
    }
    result.noteLine(line);
    int megaBytes = 0;
    if (sscanf(line, "%d", &megaBytes) == 1) {
      const int percent = static_cast<int>(megaBytes * kUnknownSizeKB / sizeKB);
      replies_.sendLine("HINT", "%s %d", "percentDone", percent);
      slot.percentDone = percent;
      slot.reportBytes(megaBytes * kBytesPerMB, sizeKB * 1024);
      continue;
    }
    if (strncmp(line, "error:", 6) == 0) {
      ++verifyErrors;
      if (settings.logLevel <= 4) log.write(2, emptyString + line);
    }
    if (!imageSum) lastMessage = line;
  }
  if (verifyErrors > 0 && source.directory) {
    result.outcome = VerificationResult::kDiffers;
    throw new Exception(ErrorKind::kMediumError, "%d verify errors", verifyErrors);
  }
  if (verifier.getResult() != 0) {
    result.outcome =
        result.differenceCount > 0 ? VerificationResult::kDiffers : VerificationResult::kFailed;
    throw new Exception(ErrorKind::kToolFailed, "%s", lastMessage.c_str());
  }
  result.outcome = VerificationResult::kVerified;
}

}  // namespace emberd
