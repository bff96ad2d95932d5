// Progress of the writer runs: HINT lines for the client and the writer slot's state.
#include "writing/WriteProgress.h"

#include <cstring>

#include "writing/Cdrdao.h"
#include "writing/Cdrecord.h"
#include "writing/DeviceSlot.h"
#include "writing/ReplyChannel.h"

namespace emberd {

namespace {

constexpr int kFirstSessionOverhead = 11250;  // blocks of lead-in and lead-out
constexpr int kFurtherSessionOverhead = 6750;
constexpr int kFastBlankSeconds = 240;
constexpr int kUnknownBlankSeconds = 4800;
constexpr int kBlankSettleSeconds = 9;
constexpr int kBlocksPerSecondAtSpeed1 = 75;
constexpr double kHighestEstimate = 99;
constexpr long long kBytesPerMB = 1024 * 1024;  // the tools' megabytes

}  // namespace

WriteProgress::Capacity WriteProgress::capacity(const DiscInfo& disc) {
  // Equal current and total sizes select the larger overhead of a first session. With 336075
  // blocks remaining, 324825 stay free, which at 2048-byte sectors is 324825 * 4 / 2 = 649650 KB.
  const int overhead =
      disc.blocksCurrent == disc.blocksTotal ? kFirstSessionOverhead : kFurtherSessionOverhead;
  long long freeBlocks = static_cast<long long>(disc.blocksRemaining) - overhead;
  if (freeBlocks < 0) freeBlocks = 0;
  // Counts whole half-kilobytes per block, hence the later division by 2. The integer division
  // turns 2352-byte sectors into 4 as well, so they count as 2 KB each.
  const long long perBlock = disc.sectorSize / 512;
  return Capacity{disc.blocksTotal * perBlock / 2, disc.blocksCurrent * perBlock / 2,
                  freeBlocks * perBlock / 2};
}

int WriteProgress::percent(int written, int total) {
  // Widening before the multiplication matters: in int, `written` * 100 would overflow above
  // 21474836. A zero total never reaches the division.
  return total == 0 ? 100 : static_cast<int>(static_cast<long long>(written) * 100 / total);
}

// The client receives the percentage as given, with six decimals, while the slot gets the whole
// number that slotPercent() holds to its range.
void WriteProgress::reportPercent(ReplyChannel& replies, DeviceSlot& writer, double percent) {
  replies.sendLine("HINT", "%s %f", "percentDone", percent);
  writer.percentDone = slotPercent(percent);
}

// The negated comparison also sends NaN to 0, since comparing NaN with > is false. The cast is
// reached only for values between 0 and 100, because converting a double that int cannot hold is
// undefined; 99.9 becomes 99.
int WriteProgress::slotPercent(double percent) {
  // A broken tool line can say anything, even more than an int holds, or no number at all.
  if (!(percent > 0)) return 0;
  return percent >= 100 ? 100 : static_cast<int>(percent);
}

int WriteProgress::expectedBlankSeconds(const char* mode, const DiscInfo& disc) {
  // An unreported speed counts as 1, which keeps the divisions below from dividing by zero.
  const int speed = disc.writeSpeed > 0 ? disc.writeSpeed : 1;
  // Stays in force when the mode is not a fast one and the block count is unknown. It is not
  // divided by the speed, so the result is then 4800 * 12 / 10 = 5760 seconds.
  int seconds = kUnknownBlankSeconds;
  if (std::strstr(mode, "fast") != nullptr) {
    seconds = kFastBlankSeconds / speed + kBlankSettleSeconds;
  } else if (disc.blocksTotal > 0) {
    // For 359849 blocks at speed 4: 359849 / 75 = 4797, / 4 = 1199, + 9 = 1208, and with the
    // margin 1449 seconds. Each division drops its remainder.
    seconds = disc.blocksTotal / kBlocksPerSecondAtSpeed1 / speed + kBlankSettleSeconds;
  }
  return seconds * 12 / 10;  // a margin: drives rarely blank at their full speed
}

// Works from elapsed time alone, so a run that outlasts its expected time stays at 99 instead of
// claiming to be done: 1500 of 1449 seconds gives 99.
double WriteProgress::blankPercent(long elapsed, int expectedSeconds) {
  if (expectedSeconds <= 0) return kHighestEstimate;
  const double estimate = static_cast<double>(elapsed) * 100 / expectedSeconds;
  return estimate >= 100 ? kHighestEstimate : estimate;
}

// `writer` must already have parsed `line`: the kind, the progress numbers and the fifo level are
// read from it, not from the text. Only the fixating message is recognised from the line itself,
// and only when the parser reported neither of the other two kinds.
void WriteProgress::reportWriterLine(ReplyChannel& replies, DeviceSlot& slot, const DiscInfo& disc,
                                     const Cdrecord& writer, const char* line) {
  replies.sendLine("CDRECORD", "%s", line);
  if (writer.lineKind == Cdrecord::kBlocksLine) {
    const Capacity medium = capacity(disc);
    replies.sendLine("HINT", "capacity %lld %lld %lld", medium.totalKB, medium.currentKB,
                     medium.freeKB);
  } else if (writer.lineKind == Cdrecord::kProgressLine) {
    int written = 0;
    int total = 0;
    writer.getProgress(written, total);
    replies.sendLine("HINT", "Track 01: %d of %d", written, total);
    slot.percentDone = percent(written, total);
    // kBytesPerMB is a long long, so the products are 64-bit; the byte count of a 4489 MB image
    // would not fit an int.
    slot.reportBytes(written * kBytesPerMB, total * kBytesPerMB);
    slot.level = writer.fifo;
  } else if (std::strncmp(line, "Fixating...", 11) == 0) {
    slot.startRun(DeviceSlot::kFixating);
    replies.sendLine("HINT", "fixating");
  }
}

void WriteProgress::reportCopierLine(ReplyChannel& replies, DeviceSlot& slot, const Cdrdao& copier,
                                     const char* line) {
  replies.sendLine("CDRECORD", "%s", line);
  // Lines of other kinds still reach the client as text above, but leave the slot's progress as it
  // was.
  if (copier.lineKind != 1) return;
  replies.sendLine("HINT", "Track 01: %d of %d", copier.writtenMB, copier.totalMB);
  slot.percentDone = percent(copier.writtenMB, copier.totalMB);
  slot.reportBytes(copier.writtenMB * kBytesPerMB, copier.totalMB * kBytesPerMB);
  slot.level = copier.buffer;
}

}  // namespace emberd
