// Fuzzes the interpretation of the CD writing tool's output: each input line goes through
// Cdrecord::interpret as if the tool had printed it (medium facts, the SCSI trace, progress and
// the lines that end a run). A line that ends the run throws; the parser must stay usable.

#include <memory>

#include "FuzzSupport.h"
#include "foundation/Exception.h"
#include "net/LineReader.h"
#include "writing/Cdrecord.h"
#include "writing/DiscInfo.h"
#include "writing/WritingSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emberd;
  WritingSettings settings;
  settings.writers.push_back({"0,3,0", std::nullopt, std::nullopt, std::nullopt});
  DiscInfo info;
  Cdrecord cdrecord(settings, 0, &info);
  cdrecord.overburn = size > 0 && (data[0] & 1) != 0;
  for (const std::string& line : fuzz::asLines(data, size, LineReader::kBufferSize)) {
    fuzz::tolerateRefusal([&] { cdrecord.interpret(line.c_str()); });
  }
  cdrecord.errorText();
  std::unique_ptr<Exception>(cdrecord.failure());
  int written = 0, total = 0;
  cdrecord.getProgress(written, total);
  cdrecord.unitReady();
  cdrecord.noMediumOrReady();
  return 0;
}
