// DiscInfo: what the tools said about the medium in the writer and about the image, over one
// connection's runs.
#pragma once

namespace emberd {

/// What the tools said about the medium in the writer and about the image, collected over
/// the tool runs of one connection (the protocol handler owns it). Each run updates only the
/// fields its lines mention.
struct DiscInfo {
  static constexpr int kManufacturerNotRead = -2;
  static constexpr int kNoManufacturer = -1;

  int blocksTotal = 0;  // capacity in 2048-byte blocks
  int blocksCurrent = 0;
  int blocksRemaining = 0;
  int sectorSize = 2048;
  int imageBlocks = 0;        // image size announced by the image builder
  int blank = 0;              // 1: the last table of contents showed no track
  int singleSession = 0;      // 1: single-session write, 0: multi-session
  int erasable = 0;           // 1: rewritable medium
  int imageKB = 0;            // image data the image builder reported as written
  int firstTrackData = 0;     // 1: the copying tool listed track 1 as data
  int lastSessionStart = -1;  // multi-session information
  int nextSessionStart = -1;
  int manufacturerIndex = kManufacturerNotRead;
  int writeSpeed = 1;  // speed the writer started at, never 0
};

}  // namespace emberd
