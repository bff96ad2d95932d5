// Fuzzes the tool discovery's reading of what the probed tools print: the version lines of
// the image builder, the CD writing tool and the audio tools, the writing tool's help, its bus
// scan (readers and writers, their product names) and the writer inquiry. Each probe runs a
// stand-in tool through the real process machinery, which prints the input.
//
// Input: byte 0 picks the probe, whether devices are configured already and whether the tool
// fails; the rest is what the tool prints.

#include "FuzzSupport.h"
#include "StandInTool.h"
#include "config/Config.h"
#include "writing/ToolDiscovery.h"

namespace emberd {
namespace {

constexpr int kProbes = 8;

const fuzz::StandInTool& tool() {
  static const fuzz::StandInTool standIn = [] {
    fuzz::StandInTool made("tool");
    for (ConfigKey key :
         {key::cdrecordPath, key::mkisofsPath, key::mpg123Path, key::ogg123Path, key::soxPath}) {
      config.setActiveValue(key, made.path().c_str());
    }
    replaceText(config.spoolDir, fuzz::scratchDirectory().c_str());
    return made;
  }();
  return standIn;
}

void forgetDevices(bool configured) {
  config.nWriters = 0;
  config.nCDROMs = 0;
  if (!configured) return;
  config.nWriters = 1;
  replaceText(config.CDwriters[0], "1,1,0");
  config.nCDROMs = 1;
  replaceText(config.CDROMs[0], "1,0,0");
}

void probe(int which) {
  ToolDiscovery& discovery = toolDiscovery();
  switch (which) {
    case 0: discovery.probeMkisofs(config); break;
    case 1: discovery.probeCdrecord(config); break;
    case 2: discovery.probeGracetime(config); break;
    case 3: discovery.probeMpg123(config); break;
    case 4: discovery.probeOgg123(config); break;
    case 5: discovery.probeSox(config); break;
    case 6: discovery.scanDevices(config); break;
    default: discovery.inquireWriter(config, 0); break;
  }
}

void checkDevices() {
  if (config.nWriters < 0 || config.nWriters > kMaxDevices) abort();
  if (config.nCDROMs < 0 || config.nCDROMs > kMaxDevices) abort();
}

}  // namespace
}  // namespace emberd

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emberd;
  if (size < 1) return 0;
  const fuzz::StandInTool& standIn = tool();
  const int which = data[0] % kProbes;
  forgetDevices((data[0] & 0x10) != 0 || which == kProbes - 1);
  standIn.answer(data + 1, size - 1, (data[0] & 0x80) != 0 ? 1 : 0);
  fuzz::tolerateRefusal([&] { probe(which); });
  checkDevices();
  return 0;
}
