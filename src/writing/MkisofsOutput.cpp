// MkisofsOutput: reading a line's block count, image size or percentage, with bounds that no
// hostile number passes.
#include "writing/MkisofsOutput.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace emberd {

namespace {

// More 2-KB blocks than this are no image's: their kilobytes would not fit an int. A line
// with such a number is a broken one and says nothing.
constexpr long kMostBlocks = std::numeric_limits<int>::max() / 2;

}  // namespace

MkisofsOutput MkisofsOutput::read(const char* line) {
  MkisofsOutput output;
  const char* digits = line;
  while (*digits == ' ' || *digits == '\t') ++digits;
  if (!std::isdigit(static_cast<unsigned char>(*digits))) return output;
  char* rest = nullptr;
  const long number = std::strtol(digits, &rest, 10);
  if (number > kMostBlocks) return output;
  if (std::strncmp(rest, " extents written", 16) == 0) output.extentsWritten = number;
  if (*rest == ' ') {
    output.kbytes = 2 * number;
  } else if (*rest == '.') {
    double percent = 0;
    std::sscanf(line, "%lf", &percent);
    output.percent = percent;
  }
  return output;
}

}  // namespace emberd
