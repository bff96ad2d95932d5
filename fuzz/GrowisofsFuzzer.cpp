// Fuzzes the reading of the DVD writing tool's output: each input line goes through
// GrowisofsOutput::read as if the tool had printed it (its own byte progress, the session
// offset of an added session, the image builder's messages, device and medium errors that end
// the run), and the reading is reported as the DVD driver reports it: percentages through
// WriteProgress, bytes to the writer's slot, the medium's figures from the DiscInfo.
//
// Input: byte 0 picks the medium the run starts with (a blank DVD, or the disc information
// of nothing known); the rest are the tool's lines.

#include "DiscardedReplies.h"
#include "FuzzSupport.h"
#include "net/LineReader.h"
#include "writing/DeviceSlot.h"
#include "writing/DiscInfo.h"
#include "writing/GrowisofsOutput.h"
#include "writing/WriteProgress.h"

namespace emberd {
namespace {

void report(fuzz::DiscardedReplies& replies, DeviceSlot& slot, const DiscInfo& disc,
            const GrowisofsOutput::Reading& reading) {
  if (reading.bytePercent) {
    if (!reading.bytesDone || !reading.bytesTotal) abort();
    WriteProgress::reportPercent(replies, slot, static_cast<double>(*reading.bytePercent));
    slot.reportBytes(*reading.bytesDone, *reading.bytesTotal);
  }
  if (reading.extentsWritten) {
    replies.sendLine("HINT", "capacity %lld %lld %lld", 2LL * disc.blocksTotal,
                     2LL * disc.blocksCurrent, 2LL * disc.blocksRemaining);
  }
  if (reading.kbytes) slot.reportBytes(*reading.kbytes * 1024LL, -1);
  if (reading.builderPercent) WriteProgress::reportPercent(replies, slot, *reading.builderPercent);
  if (slot.percentDone < 0 || slot.percentDone > 100) abort();
}

}  // namespace
}  // namespace emberd

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emberd;
  if (size < 1) return 0;
  DiscInfo disc;
  if ((data[0] & 1) != 0) {
    disc.blocksTotal = GrowisofsOutput::kDVDBlocks;
    disc.blocksCurrent = GrowisofsOutput::kDVDBlocks;
  }
  GrowisofsOutput output(disc, "/dev/scd0");
  fuzz::DiscardedReplies replies;
  DeviceSlot slot;
  slot.startRun(DeviceSlot::kWriting);
  for (const std::string& line : fuzz::asLines(data + 1, size - 1, LineReader::kBufferSize)) {
    fuzz::tolerateRefusal([&] { report(replies, slot, disc, output.read(line.c_str())); });
  }
  return 0;
}
