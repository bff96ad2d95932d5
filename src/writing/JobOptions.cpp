// The options of the job a connection is preparing and their defaults.
#include "writing/JobOptions.h"

namespace emberd {

// Reads protocol without setting it, so a version announced later leaves closeCD, Joliet and
// RockRidge as they are until the next reset. A field left out here would carry its value into the
// next job.
void JobOptions::reset(int defaultSpeed, bool defaultManifest) {
  // Clients of the first protocol version never switch these on themselves.
  const int firstProtocolDefault = protocol == 1 ? 1 : 0;
  blankTOC = 0;
  bootImage.reset();
  burnOffline = 0;
  closeCD = firstProtocolDefault;
  copies = 1;
  DAO = 0;
  defectManagement = 1;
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
  spreadCopies = 0;
  verify = 0;
  warnIfNotEmpty = 0;
  priority.reset();
}

// Any value that is not a DVD+ or BD constant, 1 included, yields false and so gets the CD
// capacity and rate below.
bool JobOptions::writtenWithDVDTools(int medium) {
  return medium == kDVDplusRW || medium == kDVDplusR || isBD(medium);
}

bool JobOptions::isBD(int medium) { return medium == kBDR || medium == kBDRE; }

bool JobOptions::rewritableWithDVDTools(int medium) {
  return medium == kDVDplusRW || medium == kBDRE;
}

bool JobOptions::holdsLargeFiles(int medium) { return writtenWithDVDTools(medium); }

const char* JobOptions::mediumName(int medium) {
  switch (medium) {
    case kDVDplusRW: return "DVD+RW";
    case kDVDplusR: return "DVD+R";
    case kBDR: return "BD-R";
    case kBDRE: return "BD-RE";
    default: return "CD-R";
  }
}

int JobOptions::nominalBlocks(int medium) {
  // At 75 blocks a second this lasts 79 minutes 57 seconds and 74 blocks.
  constexpr int kCDBlocks = 359849;    // 80 minutes
  constexpr int kDVDBlocks = 2295104;  // 4.7 GB
  constexpr int kBDBlocks = 12219392;  // 25 GB
  // BD has to be tested first, because writtenWithDVDTools is true for it too: kBDR would
  // otherwise get 2295104 blocks instead of 12219392.
  if (isBD(medium)) return kBDBlocks;
  return writtenWithDVDTools(medium) ? kDVDBlocks : kCDBlocks;
}

double JobOptions::oneXBytesPerSecond(int medium) {
  // 153600 bytes, which is 75 blocks of 2048 bytes each second.
  constexpr double kCDOneX = 150.0 * 1024;
  constexpr double kDVDOneX = 1385000.0;
  constexpr double kBDOneX = 4500000.0;
  if (isBD(medium)) return kBDOneX;
  return writtenWithDVDTools(medium) ? kDVDOneX : kCDOneX;
}

}  // namespace emberd
