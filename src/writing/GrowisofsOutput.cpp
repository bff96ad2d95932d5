// Interpretation of the DVD tools' output. The writing tool mixes its own lines (":-(" and
// ":-[" errors, "Executing '...'" for the image builder it starts, "done/total" progress) with
// the messages of the image builder it runs, whose percentages and extent counts are read the
// same way as when the image builder runs on its own.
#include "writing/GrowisofsOutput.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "foundation/Exception.h"
#include "writing/DiscInfo.h"
#include "writing/MkisofsOutput.h"

namespace emberd {

namespace {

// A line is first checked for errors, which throw, and then tried against the patterns of the
// writing tool and the image builder; matches fill a Reading, while block counts and image size go
// to the shared DiscInfo. State kept between lines serves added sessions: the line naming the
// offsets turns rescaling on, and the first builder percentage after it becomes the base. The
// static parsers need no such state and also serve formatting and blanking.
constexpr long long kLeastBlocks = std::numeric_limits<int>::min();

bool startsWith(const char* line, const char* prefix) {
  return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

std::optional<long long> GrowisofsOutput::bytePercent(const char* line) {
  long long done = 0;
  long long total = 0;
  // A total below 1024 bytes is refused because it would become a zero divisor below.
  if (std::sscanf(line, "%lld/%lld", &done, &total) != 2 || total / 1024 <= 0) {
    return std::nullopt;
  }
  // Dividing by 1024 first keeps the product within a long long: 1048576/4194304 becomes 1024 *
  // 100 / 4096, which is 25.
  return (done / 1024 * 100) / (total / 1024);
}

bool GrowisofsOutput::fixatingLine(const char* line) {
  for (const char* step :
       {": flushing cache", ": closing track", ": closing session", ": closing disc"}) {
    const char* found = std::strstr(line, step);
    // The step must end the line; the same words followed by more text do not count.
    if (found != nullptr && found[std::strlen(step)] == '\0') return true;
  }
  return false;
}

std::optional<double> GrowisofsOutput::formatPercent(const char* line) {
  double percent = 0;
  if (std::sscanf(line, "* formatting %lf", &percent) != 1) return std::nullopt;
  return percent;
}

GrowisofsOutput::GrowisofsOutput(DiscInfo& discInfo, std::string rawDevice)
    : discInfo_(discInfo), rawDevice_(std::move(rawDevice)) {}

GrowisofsOutput::Reading GrowisofsOutput::read(const char* line) {
  throwOnError(line);
  Reading reading;
  readSessionOffset(line, reading);
  reading.bytePercent = bytePercent(line);
  if (reading.bytePercent) {
    long long done = 0;
    long long total = 0;
    std::sscanf(line, "%lld/%lld", &done, &total);
    reading.bytesDone = done;
    reading.bytesTotal = total;
  }
  readBuilderNumber(line, reading);
  reading.fixating = fixatingLine(line);
  return reading;
}

double GrowisofsOutput::rescale(double percent) {
  if (!rescaling_) return percent;
  if (!base_) base_ = percent;
  // A base of 100 would divide by zero, so the percentage then passes unchanged. Otherwise the
  // range from base to 100 is stretched to 0 to 100: with base 60, a reading of 80 gives 20 * 100
  // / 40 = 50.
  if (*base_ >= 100) return percent;
  return (percent - *base_) * 100 / (100 - *base_);
}

void GrowisofsOutput::throwOnError(const char* line) const {
  if (startsWith(line, ":-( unable to open64(")) {
    // This kind makes writeSession try again without formatting.
    throw new Exception(ErrorKind::kDeviceUnavailable, "unable to open %s", rawDevice_.c_str());
  }
  if (startsWith(line, ":-[ SENSE KEY=") || startsWith(line, ":-[ LBA=")) {
    throw new Exception(ErrorKind::kMediumError, "%s", line);
  }
}

void GrowisofsOutput::readSessionOffset(const char* line, Reading& reading) {
  long long lastStart = 0;
  long long nextStart = 0;
  if (std::sscanf(line, "Executing 'mkisofs -C %lld,%lld", &lastStart, &nextStart) != 2) return;
  // Offsets below 0 or beyond an int are no medium's: the line is a broken one.
  constexpr long long kMostBlocks = std::numeric_limits<int>::max();
  if (lastStart < 0 || nextStart < 0 || lastStart > kMostBlocks || nextStart > kMostBlocks) {
    return;
  }
  // With 1000 blocks in total and the next session at 300, 700 are left. The long long and the
  // lower bound keep the result within an int.
  const long long current = discInfo_.blocksTotal - nextStart;
  discInfo_.blocksCurrent = static_cast<int>(std::max<long long>(current, kLeastBlocks));
  reading.blocksInUse = static_cast<int>(nextStart);
  rescaling_ = true;
}

void GrowisofsOutput::readBuilderNumber(const char* line, Reading& reading) {
  const MkisofsOutput builder = MkisofsOutput::read(line);
  if (builder.extentsWritten) {
    reading.extentsWritten = true;
    // An extent is 2048 bytes, so 5000 extents are 10000 KB.
    discInfo_.imageKB = static_cast<int>(2 * *builder.extentsWritten);
    discInfo_.blocksRemaining = static_cast<int>(discInfo_.blocksTotal - *builder.extentsWritten);
  }
  reading.kbytes = builder.kbytes;
  if (builder.percent) reading.builderPercent = rescale(*builder.percent);
}

}  // namespace emberd
