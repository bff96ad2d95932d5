// WriteProgress: how a writer run's progress reaches the client and the writer's slot.
#pragma once

#include "writing/DiscInfo.h"

namespace emberd {

class Cdrdao;
class Cdrecord;
class ReplyChannel;
struct DeviceSlot;

/// How the progress of a writer run reaches the client and the writer's slot: the "capacity",
/// "Track 01" and "fixating" HINT lines drawn from the writing and copying tools' lines, and
/// the estimate that stands in for progress while a CD-RW is blanked, since the writing tool
/// prints almost nothing then.
class WriteProgress {
 public:
  /// Kilobytes of the medium as the blocks line reported them.
  struct Capacity {
    long long totalKB;
    long long currentKB;
    long long freeKB;
  };
  /// The medium's capacity, current size and free space; the free space leaves room for the
  /// lead-in and lead-out of a first (11250 blocks) or a further session (6750 blocks).
  static Capacity capacity(const DiscInfo& disc);
  /// written * 100 / total, or 100 when the total is 0.
  static int percent(int written, int total);
  /// Sends HINT "percentDone <percent>" and shows the percentage on the writer's slot.
  static void reportPercent(ReplyChannel& replies, DeviceSlot& writer, double percent);
  /// The whole percentage the writer's slot shows for `percent`: held to 0..100.
  static int slotPercent(double percent);

  /// Seconds a blanking run of `mode` is expected to take at the speed the writer announced.
  static int expectedBlankSeconds(const char* mode, const DiscInfo& disc);
  /// The estimated percentage after `elapsed` seconds: below 100 until the tool ends.
  static double blankPercent(long elapsed, int expectedSeconds);

  /// Passes one line of a writing or copying cdrecord run to the client as a CDRECORD line
  /// and turns what the parser found in it into HINT lines and the writer slot's state.
  /// `disc` holds what the tool said about the medium so far.
  static void reportWriterLine(ReplyChannel& replies, DeviceSlot& slot, const DiscInfo& disc,
                               const Cdrecord& writer, const char* line);
  /// The same for one line of the copying tool.
  static void reportCopierLine(ReplyChannel& replies, DeviceSlot& slot, const Cdrdao& copier,
                               const char* line);
};

}  // namespace emberd
