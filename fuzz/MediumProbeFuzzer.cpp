// Fuzzes the reading of the writing tool's answers to the medium queries around a write: the
// multi-session information ("last,next"), the table of contents, the ATIP data and the
// medium check's inquiry with its trace, each run as MediumQueries runs them, with a stand-in
// tool through the real process machinery that prints the input.
//
// Input: byte 0 picks the query and whether the tool fails; the rest is what it prints.

#include "DiscardedReplies.h"
#include "FuzzSupport.h"
#include "StandInTool.h"
#include "config/Config.h"
#include "daemon/WritingSettingsFromConfig.h"
#include "foundation/String.h"
#include "writing/DeviceSlot.h"
#include "writing/MediumQueries.h"
#include "writing/WaitClock.h"
#include "writing/WritingJob.h"

namespace emberd {
namespace {

constexpr int kQueries = 4;

/// A clock that never waits: the medium check's pauses move its time on instead.
class SteppingClock : public WaitClock {
 public:
  time_t now() override { return now_; }
  void pause(int seconds) override { now_ += seconds; }

 private:
  time_t now_ = 0;
};

const fuzz::StandInTool& tool() {
  static const fuzz::StandInTool standIn = [] {
    fuzz::StandInTool made("cdrecord");
    config.setActiveValue(key::cdrecordPath, made.path().c_str());
    config.nWriters = 1;
    replaceText(config.CDwriters[0], "1,0,0");
    replaceText(config.logDir, (fuzz::scratchDirectory() + "/log").c_str());
    return made;
  }();
  return standIn;
}

void query(MediumQueries& queries, int which) {
  switch (which) {
    case 0: queries.readMultiSessionInfo(); break;
    case 1: queries.readTOC(); break;
    case 2: queries.readATIP(); break;
    default: queries.noDisc(false); break;
  }
}

}  // namespace
}  // namespace emberd

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emberd;
  if (size < 1) return 0;
  const fuzz::StandInTool& standIn = tool();
  standIn.answer(data + 1, size - 1, (data[0] & 0x80) != 0 ? 1 : 0);
  static const String user("fuzz");
  WritingJob job(user);
  job.setSettings(writingSettingsFromConfig());
  DeviceSlot writer;
  job.setWriter(0, &writer);
  fuzz::DiscardedReplies replies;
  SteppingClock clock;
  MediumQueries queries(job, replies, clock);
  fuzz::tolerateRefusal([&] { query(queries, data[0] % kQueries); });
  const DiscInfo& disc = job.disc();
  if (disc.blank != 0 && disc.blank != 1) abort();
  return 0;
}
