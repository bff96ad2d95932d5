// Fuzzes the daemon's reading of the verifier's lines after a copy is written: progress lines
// that begin with the megabytes verified, "error: ..." lines and the verdict, each turned
// into HINT lines, the writer slot's percentage and the job's result. The verifier and the
// writing tool that moves the trays are stand-ins run through the real process machinery;
// the verifier prints the input.
//
// Input: byte 0 is the verifier's exit status and picks the medium's size the writer
// reported (bits 1-7); the rest is what the verifier prints.

#include <cstdlib>
#include <string>

#include "DiscardedReplies.h"
#include "FuzzSupport.h"
#include "StandInTool.h"
#include "config/Config.h"
#include "daemon/WritingSettingsFromConfig.h"
#include "foundation/String.h"
#include "writing/DeviceSlot.h"
#include "writing/Verifier.h"
#include "writing/WritingJob.h"

namespace emberd {
namespace {

const fuzz::StandInTool& verifier() {
  static const fuzz::StandInTool standIn = [] {
    static const fuzz::StandInTool trays("cdrecord");
    trays.answer(nullptr, 0, 0);
    config.setActiveValue(key::cdrecordPath, trays.path().c_str());
    fuzz::StandInTool made("verifier");
    replaceText(config.verifyPath, made.path().c_str());
    config.nWriters = 1;
    config.nCDROMs = 1;
    config.laser = true;
    replaceText(config.CDwriters[0], "1,0,0");
    replaceText(config.writerRawDevices[0], "/dev/scd1");
    replaceText(config.readerRawDevices[0], "/dev/scd0");
    replaceText(config.logDir, (fuzz::scratchDirectory() + "/log").c_str());
    return made;
  }();
  return standIn;
}

}  // namespace
}  // namespace emberd

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emberd;
  if (size < 1) return 0;
  const fuzz::StandInTool& standIn = verifier();
  standIn.answer(data + 1, size - 1, data[0] & 1);
  static const String user("fuzz");
  WritingJob job(user);
  job.setSettings(writingSettingsFromConfig());
  DeviceSlot writer;
  DeviceSlot reader;
  job.setWriter(0, &writer);
  job.setReader(0, &reader);  // a copy: the master CD in the reader is the source
  job.disc().blocksCurrent = (data[0] >> 1) * 1000;
  fuzz::DiscardedReplies replies;
  fuzz::tolerateRefusal([&] { Verifier(job, replies).verify(); });
  return 0;
}
