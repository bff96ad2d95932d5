// Sends an UploadPlan into the open session: directories with "mkdir", files with "putFile"
// (or in pieces with "putFileStart"/"putFileContinue"/"putFileEnd" when large), tracks with
// "putTrack" and "putTrack continue", drawing an upload progress bar.
//
// The server answers commands in order, so the upload does not wait for each reply: it goes
// on sending while up to `maxOutstanding` replies are still to come, and reads each as it
// arrives. The first refusal stops the upload; the bar never claims more than the commands
// up to the oldest unanswered one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "ProgressDisplay.h"
#include "ProtocolClient.h"
#include "UploadPlan.h"

namespace emberd::ember {

class Uploader {
 public:
  /// Bytes announced by one command; the protocol's lengths are C ints.
  static constexpr std::uint64_t pieceSize = 64u << 20;
  /// Commands sent whose replies have not been read yet, at most.
  static constexpr std::size_t maxOutstanding = 64;

  Uploader(ProtocolClient& client, ProgressDisplay& display);

  /// Throws ClientError: refused when the server rejects a file (the session grew too big, a
  /// name it does not accept...), cancelled on Ctrl-C, connection when the link breaks, and
  /// usage for local files that cannot be read or names too long for a command line.
  void upload(const UploadPlan& plan);

 private:
  /// A command sent whose reply is still to come.
  struct Outstanding {
    std::string what;           // for the refusal message: "the file a/b.txt"
    std::uint64_t sentThrough;  // upload bytes sent up to the end of this command
  };

  void uploadAll(const UploadPlan& plan);
  void uploadDirectory(const DataEntry& entry);
  void uploadFile(const DataEntry& entry);
  void uploadTrack(const TrackFile& track);
  /// Sends `length` bytes of the open file, updating the bar; checks for Ctrl-C.
  void sendBytes(int fd, std::uint64_t length, const std::string& localPath);
  /// Notes a command whose line and data are sent; reads the replies that have arrived, and
  /// waits for the oldest while the window is full.
  void sent(const std::string& what);
  /// Reads the replies that have arrived, without waiting.
  void takeArrivedReplies();
  /// Reads the oldest outstanding reply; a refusal throws ClientError (refused). `showing`:
  /// whether the bar moves on (not once the upload stopped for a local error).
  void takeReply(bool showing = true);
  void takeAllReplies(bool showing = true);
  /// Upload bytes the bar may show: all that was sent when every reply is in, else those up
  /// to the end of the oldest unanswered command.
  std::uint64_t claimed() const;
  void showProgress();

  ProtocolClient& client_;
  ProgressDisplay& display_;
  std::deque<Outstanding> outstanding_;
  std::uint64_t total_ = 0;
  std::uint64_t sent_ = 0;
  int shownPerMille_ = -1;
};

}  // namespace emberd::ember
