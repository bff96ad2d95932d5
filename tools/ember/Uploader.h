// Sends an UploadPlan into the open session: directories with "mkdir", files with "putFile"
// (or in pieces with "putFileStart"/"putFileContinue"/"putFileEnd" when large), tracks with
// "putTrack" and "putTrack continue", drawing an upload progress bar.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ProgressDisplay.h"
#include "ProtocolClient.h"
#include "UploadPlan.h"

namespace emberd::ember {

class Uploader {
 public:
  /// Bytes announced by one command; the protocol's lengths are C ints.
  static constexpr std::uint64_t pieceSize = 64u << 20;

  Uploader(ProtocolClient& client, ProgressDisplay& display);

  /// Throws ClientError: refused when the server rejects a file (the session grew too big, a
  /// name it does not accept...), cancelled on Ctrl-C, connection when the link breaks, and
  /// usage for local files that cannot be read or names too long for a command line.
  void upload(const UploadPlan& plan);

 private:
  void uploadDirectory(const DataEntry& entry);
  void uploadFile(const DataEntry& entry);
  void uploadTrack(const TrackFile& track);
  /// Sends `length` bytes of the open file, updating the bar; checks for Ctrl-C.
  void sendBytes(int fd, std::uint64_t length, const std::string& localPath);
  void expectOk(const std::string& what);
  void showProgress();

  ProtocolClient& client_;
  ProgressDisplay& display_;
  std::uint64_t total_ = 0;
  std::uint64_t sent_ = 0;
  int shownPerMille_ = -1;
};

}  // namespace emberd::ember
