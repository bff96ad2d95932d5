// JobOptions: the options of the job a connection prepares, set by the "set..." commands.
#pragma once

#include <optional>

#include "foundation/String.h"

namespace emberd {

/// The options of the job a connection is preparing: medium, speed, copies, image file
/// system extensions, simulation, verification. The "set..." commands switch them on,
/// "resetOptions" and the opening of a session restore the defaults, and the writing pipeline
/// reads them. Flags are 0/1. `protocol`, the version the client announced, also decides the
/// defaults of closeCD, Joliet and RockRidge.
struct JobOptions {
  static constexpr int kCDR = 0;
  static constexpr int kDVDplusRW = 2;
  static constexpr int kDVDplusR = 3;
  static constexpr int kMaxVolumeIDLength = 32;

  /// Sets every field to its default (speed `defaultSpeed` and the checksum manifest
  /// `defaultManifest`, the configured ones), drops the boot image, and leaves `protocol` and
  /// `volumeID` as they are.
  void reset(int defaultSpeed, bool defaultManifest);

  int protocol = 1;
  int blankTOC = 0;
  std::optional<String> bootImage;  // path inside the session, without leading "/"
  int burnOffline = 0;
  int closeCD = 1;
  int copies = 1;
  int DAO = 0;
  int DVDVideo = 0;
  int format = 0;
  int HFS = 0;
  int hideContents = 0;
  int Joliet = 1;
  int laserOff = 0;
  int manifest = 0;  // a SHA256SUMS of the data track at the root of the disc
  int medium = kCDR;
  int overburn = 0;
  int RockRidge = 1;
  int speed = 4;
  int verify = 0;
  std::optional<String> volumeID;  // at most kMaxVolumeIDLength characters
  int warnIfNotEmpty = 0;
};

}  // namespace emberd
