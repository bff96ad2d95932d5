// Fuzzes configuration lines: each line of the input is split with splitConfigLine and, unless
// it is a comment or empty, applied with Config::set to the process-wide configuration, as the
// configuration file reader does. Refused lines throw; nothing may crash or overrun, and the
// device lists stay within their ten entries.

#include "FuzzSupport.h"
#include "config/Config.h"
#include "config/ConfigText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emberd;
  // The file reader reads lines into a 1024-byte buffer.
  for (const std::string& line : fuzz::asLines(data, size, 1023)) {
    String key;
    String value;
    splitConfigLine(line.c_str(), key, value);
    if (key.length() == 0 && value.length() == 0) continue;
    fuzz::tolerateRefusal([&] { config.set(key.cString(), value.cString()); });
  }
  if (config.nWriters < 0 || config.nWriters > 10 || config.nCDROMs < 0 || config.nCDROMs > 10) {
    abort();
  }
  return 0;
}
