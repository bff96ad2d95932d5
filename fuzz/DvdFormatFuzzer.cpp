// Fuzzes the reading of the formatting tool's and the DVD writing tool's progress lines on
// their own, as the DVD driver reads them while it formats or blanks a DVD+RW: "* formatting
// P%" and "done/total" lines, each percentage reported through WriteProgress.

#include "DiscardedReplies.h"
#include "FuzzSupport.h"
#include "net/LineReader.h"
#include "writing/DeviceSlot.h"
#include "writing/GrowisofsOutput.h"
#include "writing/WriteProgress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emberd;
  fuzz::DiscardedReplies replies;
  DeviceSlot slot;
  slot.startRun(DeviceSlot::kBlanking);
  for (const std::string& line : fuzz::asLines(data, size, LineReader::kBufferSize)) {
    if (std::optional<double> percent = GrowisofsOutput::formatPercent(line.c_str())) {
      WriteProgress::reportPercent(replies, slot, *percent);
    }
    if (std::optional<long long> percent = GrowisofsOutput::bytePercent(line.c_str())) {
      WriteProgress::reportPercent(replies, slot, static_cast<double>(*percent));
    }
    if (slot.percentDone < 0 || slot.percentDone > 100) abort();
  }
  return 0;
}
