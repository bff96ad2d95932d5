// JobOptions: the options of the job a connection prepares, set by the "set..." commands.
#pragma once

#include <optional>

#include "foundation/String.h"

namespace emberd {

/// The options of the job a connection is preparing: medium, speed, copies, image file
/// system extensions, simulation, verification, defect management, the priority in the writer
/// queue. The "set..." commands switch them on (setDefectManagement off switches one off),
/// "resetOptions" and the opening of a session restore the defaults, and the writing pipeline
/// reads them. Flags are 0/1. `protocol`, the version the client announced, also decides the
/// defaults of closeCD, Joliet and RockRidge.
struct JobOptions {
  static constexpr int kCDR = 0;
  static constexpr int kDVDplusRW = 2;
  static constexpr int kDVDplusR = 3;
  static constexpr int kBDR = 4;
  static constexpr int kBDRE = 5;
  static constexpr int kMaxVolumeIDLength = 32;

  /// Whether `medium` is written with the DVD tools (DVD+ and BD media) rather than the CD
  /// writing tool.
  static bool writtenWithDVDTools(int medium);
  /// Whether `medium` is a Blu-ray medium.
  static bool isBD(int medium);
  /// Whether `medium` is rewritable through the DVD tools (DVD+RW, BD-RE): formatted,
  /// blanked with them.
  static bool rewritableWithDVDTools(int medium);
  /// Whether an image of `medium` may hold a file of 4 GiB or more (ISO 9660 level 3 with
  /// UDF): DVD and BD media.
  static bool holdsLargeFiles(int medium);
  /// The medium's name as the status documents show it: "CD-R", "DVD+RW", "DVD+R", "BD-R",
  /// "BD-RE".
  static const char* mediumName(int medium);
  /// The nominal capacity of a blank single-layer medium in 2048-byte blocks.
  static int nominalBlocks(int medium);
  /// The medium's 1x writing rate in bytes per second: CD 150 KiB/s, DVD 1,385,000 B/s, BD
  /// 4,500,000 B/s.
  static double oneXBytesPerSecond(int medium);

  /// Sets every field to its default (speed `defaultSpeed` and the checksum manifest
  /// `defaultManifest`, the configured ones), drops the boot image, and leaves `protocol` and
  /// `volumeID` as they are.
  void reset(int defaultSpeed, bool defaultManifest);

  int protocol = 1;
  /// The lowest protocol version whose clients are told of their jobs: the job's id, each
  /// copy's verification, the sum of the medium read back. Clients of the versions before
  /// see the lines they always saw.
  static constexpr int kJobLinesProtocol = 5;
  int blankTOC = 0;
  std::optional<String> bootImage;  // path inside the session, without leading "/"
  int burnOffline = 0;
  int closeCD = 1;
  int copies = 1;
  int DAO = 0;
  int defectManagement = 1;  // BD: the drive's spare areas, as drives do by default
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
  int spreadCopies = 0;  // the copies may run on every free writer at once
  int verify = 0;
  std::optional<String> volumeID;  // at most kMaxVolumeIDLength characters
  int warnIfNotEmpty = 0;
  std::optional<int> priority;  // in the writer queue; none: the account's own
};

}  // namespace emberd
