// Fuzzes the tool output line reader: the input is what a tool printed before it ended (CR,
// LF, CR LF, runs of backspaces, overlong lines). Every line delivered must fit the reader's
// buffer, and the end of input must be reached.

#include <cstring>

#include "FuzzSupport.h"
#include "net/LineReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emberd;
  fuzz::InputDescriptor input(data, size);
  LineReader reader(input.fd());
  // Each call either consumes input or ends it, so this many calls always reach the end.
  size_t calls = 0;
  fuzz::tolerateRefusal([&] {
    while (true) {
      if (++calls > 2 * size + 4) abort();
      reader.hasLine();
      char* line = reader.readLine(calls % 2 == 0 ? 1 : 0);
      if (line == nullptr) break;
      if (strlen(line) > static_cast<size_t>(LineReader::kBufferSize)) abort();
    }
  });
  return 0;
}
