// The options of the job a connection is preparing and their defaults.
#include "writing/JobOptions.h"

namespace emberd {

void JobOptions::reset(int defaultSpeed, bool defaultManifest) {
  // Clients of the first protocol version never switch these on themselves.
  const int firstProtocolDefault = protocol == 1 ? 1 : 0;
  blankTOC = 0;
  bootImage.reset();
  burnOffline = 0;
  closeCD = firstProtocolDefault;
  copies = 1;
  DAO = 0;
  DVDVideo = 0;
  format = 0;
  HFS = 0;
  hideContents = 0;
  Joliet = firstProtocolDefault;
  laserOff = 0;
  manifest = defaultManifest ? 1 : 0;
  medium = kCDR;
  overburn = 0;
  RockRidge = firstProtocolDefault;
  speed = defaultSpeed;
  verify = 0;
  warnIfNotEmpty = 0;
}

}  // namespace emberd
