// Sends an UploadPlan into the open session: directories with "mkdir", files with "putFile"
// (or in pieces with "putFileStart"/"putFileContinue"/"putFileEnd" when large), tracks with
// "putTrack" and "putTrack continue", drawing an upload progress bar.
//
// The server answers commands in order, so the upload does not wait for each reply: it goes
// on sending while up to `maxOutstanding` replies are still to come, and reads those that
// have arrived whenever it has sent a batch. Command lines and file data are collected into
// batches of `batchBytes` and sent with one call each, so that a small file costs the
// connection no system call of its own. The first refusal stops the upload; the bar never
// claims more than was sent, nor more than the commands up to the oldest unanswered one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "ProgressDisplay.h"
#include "ProtocolClient.h"
#include "RateMeter.h"
#include "UploadPlan.h"

namespace emberd::ember {

class Uploader {
 public:
  /// Bytes announced by one command; the protocol's lengths are C ints.
  static constexpr std::uint64_t pieceSize = 64u << 20;
  /// Commands sent whose replies have not been read yet, at most.
  static constexpr std::size_t maxOutstanding = 1024;
  /// Bytes of command lines and file data sent together.
  static constexpr std::size_t batchBytes = 256u << 10;

  Uploader(ProtocolClient& client, ProgressDisplay& display);

  /// Throws ClientError: refused when the server rejects a file (the session grew too big, a
  /// name it does not accept...), cancelled on Ctrl-C, connection when the link breaks, and
  /// usage for local files that cannot be read or names too long for a command line.
  void upload(const UploadPlan& plan);

 private:
  /// A command sent whose reply is still to come.
  struct Outstanding {
    const char* kind;           // "the file ": with `name`, what the refusal message names
    const std::string* name;    // held by the plan
    std::uint64_t sentThrough;  // upload bytes up to the end of this command
  };

  void uploadAll(const UploadPlan& plan);
  void uploadDirectory(const DataEntry& entry);
  void uploadFile(const DataEntry& entry);
  void uploadTrack(const TrackFile& track);
  /// Adds a command line to the batch; the command's data may follow.
  void queueLine(const std::string& line);
  /// Reads `length` bytes of the open file into the batch, sending each full batch.
  void queueBytes(int fd, std::uint64_t length, const std::string& localPath);
  /// Notes a command whose line and data are queued; waits for the oldest reply while the
  /// window is full.
  void queued(const char* kind, const std::string& name);
  /// Sends the batch, checks for Ctrl-C, reads the replies that have arrived and moves the
  /// bar on.
  void sendBatch();
  /// Sends the batch as it is.
  void flush();
  /// Reads the replies that have arrived, without waiting.
  void takeArrivedReplies();
  /// Reads the oldest outstanding reply, sending the batch first; a refusal throws
  /// ClientError (refused). `showing`: whether the bar moves on (not once the upload stopped
  /// for a local error).
  void takeReply(bool showing = true);
  void takeAllReplies(bool showing = true);
  /// Upload bytes the bar may show: those sent, and while replies are to come no more than
  /// those up to the end of the oldest unanswered command.
  std::uint64_t claimed() const;
  void showProgress();

  ProtocolClient& client_;
  ProgressDisplay& display_;
  std::deque<Outstanding> outstanding_;
  std::vector<char> batch_;
  std::size_t batched_ = 0;       // bytes in batch_
  std::size_t commandStart_ = 0;  // where in batch_ the command being queued begins
  std::string line_;              // the command line being made, kept for its capacity
  std::uint64_t total_ = 0;
  std::uint64_t queued_ = 0;  // upload bytes queued, sent or not
  std::uint64_t sent_ = 0;    // upload bytes sent
  int shownPerMille_ = -1;
  RateMeter meter_;  // the rate and time left of the bytes the bar shows
  std::chrono::steady_clock::time_point begun_ = std::chrono::steady_clock::now();
};

}  // namespace emberd::ember
