// What a simulated drive holds in its tray: the kind of disc, its capacity and the tracks
// written on it so far (their data lives in the drive's image file, at 2048 bytes a block).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace emberd {

enum class MediumKind { none, cdr, cdrw, dvdPlusRW, dvdPlusR, cdrom, bdr, bdre, bdrDL, bdreDL };

// One written track; its data starts at block `start` of the image file.
struct Track {
  int number = 1;
  bool audio = false;
  long start = 0;
  long blocks = 0;
  int session = 1;
};

struct Medium {
  MediumKind kind = MediumKind::none;
  long capacity = 0;      // blocks of 2048 bytes
  bool closed = false;    // no further session may be added
  bool formatted = true;  // only meaningful for DVD+RW
  std::vector<Track> tracks;

  static Medium fresh(MediumKind kind);
  bool present() const { return kind != MediumKind::none; }
  bool isCD() const;
  bool isDVD() const { return kind == MediumKind::dvdPlusRW || kind == MediumKind::dvdPlusR; }
  bool isBD() const;
  // Written by the DVD tools: DVD+ and BD media.
  bool forDVDTools() const { return isDVD() || isBD(); }
  // DVD+RW and BD-RE: formatted by dvd+rw-format, overwritten in place.
  bool rewritable() const;
  // Write-once media of the DVD tools, whose sessions are closed: DVD+R and BD-R.
  bool writeOnce() const { return forDVDTools() && !rewritable(); }
  bool erasable() const { return kind == MediumKind::cdrw || rewritable(); }
  bool blank() const { return tracks.empty(); }
  int sessions() const { return tracks.empty() ? 0 : tracks.back().session; }
  // End of the data written so far (first block after the last track).
  long usedBlocks() const;
  // Start of the last session (0 on a blank medium).
  long lastSessionStart() const;
  // First block a new session would be written to, as the multi-session query reports it.
  long nextWritable() const;
  long freeBlocks() const;
};

std::string mediumKindName(MediumKind kind);
std::optional<MediumKind> parseMediumKind(const std::string& name);
// The kinds a user may name, for messages: "cd-r, cd-rw, ...".
std::string mediumKindList();

}  // namespace emberd
