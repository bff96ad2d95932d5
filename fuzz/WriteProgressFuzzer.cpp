// Fuzzes the progress arithmetic of the CD writer runs on what the tools say: each input line
// goes through Cdrecord::interpret and then WriteProgress::reportWriterLine, as the CD writer
// reads its tool (the capacity from the blocks line, the track progress, fixating), and
// through Cdrdao::interpret and reportCopierLine, as the copier reads its tool. The disc
// information the lines filled in then gives the blanking estimate for every blanking mode.
//
// Input: the tool's lines; the last line's leading number is the seconds a blanking run has
// taken.

#include <cstdlib>
#include <optional>

#include "DiscardedReplies.h"
#include "FuzzSupport.h"
#include "config/Config.h"
#include "net/LineReader.h"
#include "writing/Cdrdao.h"
#include "writing/Cdrecord.h"
#include "writing/DeviceSlot.h"
#include "writing/DiscInfo.h"
#include "writing/WriteProgress.h"
#include "writing/WritingSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emberd;
  WritingSettings settings;
  settings.writers.push_back({"0,3,0", std::nullopt, std::nullopt, std::nullopt});
  DiscInfo disc;
  Cdrecord writer(settings, 0, &disc);
  Cdrdao copier(settings, &disc);
  fuzz::DiscardedReplies replies;
  DeviceSlot slot;
  slot.startRun(DeviceSlot::kWriting);
  std::vector<std::string> lines = fuzz::asLines(data, size, LineReader::kBufferSize);
  for (const std::string& line : lines) {
    fuzz::tolerateRefusal([&] {
      writer.interpret(line.c_str());
      WriteProgress::reportWriterLine(replies, slot, disc, writer, line.c_str());
    });
    fuzz::tolerateRefusal([&] {
      copier.interpret(line.c_str());
      WriteProgress::reportCopierLine(replies, slot, copier, line.c_str());
    });
  }
  const WriteProgress::Capacity medium = WriteProgress::capacity(disc);
  if (medium.freeKB < 0) abort();
  const long elapsed = std::strtol(lines.back().c_str(), nullptr, 10);
  for (const char* mode : {"fast", "all", "session"}) {
    const int expected = WriteProgress::expectedBlankSeconds(mode, disc);
    const double estimate = WriteProgress::blankPercent(elapsed, expected);
    if (!(estimate < 100)) abort();
    WriteProgress::reportPercent(replies, slot, estimate);
    if (slot.percentDone < 0 || slot.percentDone > 100) abort();
  }
  return 0;
}
