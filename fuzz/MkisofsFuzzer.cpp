// Fuzzes the reading of the image builder's messages: each input line goes through
// MkisofsOutput::read as if the builder had printed it, and what it found is reported as the
// image builder's driver reports it (kilobytes to the writer's slot, the percentage through
// WriteProgress). Broken or hostile numbers must neither overflow nor leave the slot with a
// percentage outside 0..100.

#include "DiscardedReplies.h"
#include "FuzzSupport.h"
#include "net/LineReader.h"
#include "writing/DeviceSlot.h"
#include "writing/MkisofsOutput.h"
#include "writing/WriteProgress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emberd;
  fuzz::DiscardedReplies replies;
  DeviceSlot slot;
  slot.startRun(DeviceSlot::kMakingImage);
  for (const std::string& line : fuzz::asLines(data, size, LineReader::kBufferSize)) {
    const MkisofsOutput output = MkisofsOutput::read(line.c_str());
    if (output.extentsWritten && (*output.extentsWritten < 0 || !output.kbytes)) abort();
    if (output.kbytes) {
      if (*output.kbytes < 0) abort();
      replies.sendLine("HINT", "KByte %ld", *output.kbytes);
      slot.reportBytes(*output.kbytes * 1024LL, -1);
    }
    if (output.percent) WriteProgress::reportPercent(replies, slot, *output.percent);
    if (slot.percentDone < 0 || slot.percentDone > 100) abort();
  }
  return 0;
}
