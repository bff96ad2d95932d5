// What a simulated drive holds in its tray: the kind of disc, its capacity and the tracks
// written on it so far (their data lives in the drive's image file, at 2048 bytes a block).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace emberd {

enum class MediumKind { none, cdr, cdrw, dvdPlusRW, dvdPlusR, cdrom };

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
  bool erasable() const { return kind == MediumKind::cdrw || kind == MediumKind::dvdPlusRW; }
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
