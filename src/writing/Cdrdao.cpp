// Interpretation of the CD copying tool's output: the data mode of track 1 and the copy's
// progress. Every line is handed back unchanged for the caller to pass on.
#include "writing/Cdrdao.h"

#include <cstdio>

#include "writing/WritingSettings.h"

namespace emberd {

Cdrdao::Cdrdao(const WritingSettings& settings, DiscInfo* discInfo)
    : Process(settings.cdrdaoPath.c_str()), discInfo_(discInfo) {}

const char* Cdrdao::nextLine(int timeout) {
  const char* line = Process::nextLine(timeout);
  if (!line) return nullptr;
  interpret(line);
  return line;
}

void Cdrdao::interpret(const char* line) {
  lineKind = 0;
  int first = 0, second = 0, third = 0;
  if (std::sscanf(line, "%d DATA %d", &first, &second) == 2) {
    if (discInfo_ && first == 1) discInfo_->firstTrackData = 1;
  } else if (int values =
                 std::sscanf(line, "Wrote %d of %d MB (Buffer %d", &first, &second, &third);
             values >= 2) {
    writtenMB = first;
    totalMB = second;
    buffer = values >= 3 ? third : 100;
    lineKind = 1;
  }
}

}  // namespace emberd
