// Fuzzes the interpretation of the CD copying tool's output: each input line goes through
// Cdrdao::interpret as if the tool had printed it (track kinds and copy progress).

#include "FuzzSupport.h"
#include "net/LineReader.h"
#include "writing/Cdrdao.h"
#include "writing/DiscInfo.h"
#include "writing/WritingSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emberd;
  DiscInfo info;
  WritingSettings settings;
  Cdrdao cdrdao(settings, &info);
  for (const std::string& line : fuzz::asLines(data, size, LineReader::kBufferSize)) {
    fuzz::tolerateRefusal([&] { cdrdao.interpret(line.c_str()); });
  }
  return 0;
}
