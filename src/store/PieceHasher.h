// PieceHasher: a thread that feeds a digest with one piece of an upload while the next piece
// arrives.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace emberd {

class Sha256;

/// Takes the SHA-256 sums of a large upload alongside its copy: the connection's thread hands
/// over each piece it has read and goes on with writing it and reading the next, while this
/// thread feeds the piece to the digest. The upload then runs at the slower of the two rates
/// instead of at their sum.
class PieceHasher {
 public:
  PieceHasher();
  /// Waits for the piece in hand and ends the thread.
  ~PieceHasher();
  PieceHasher(const PieceHasher&) = delete;
  PieceHasher& operator=(const PieceHasher&) = delete;

  /// Waits until the piece handed over before is in its digest, then hands over `length`
  /// bytes at `data` for `digest`. The bytes must stay as they are until the next hand() or
  /// wait() has returned.
  void hand(Sha256& digest, const char* data, size_t length);
  /// Waits until the piece handed over last is in its digest. False when a digest failed since
  /// the last wait (its sum is worthless then).
  bool wait();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  Sha256* digest_ = nullptr;  // the piece in hand, while not null
  const char* data_ = nullptr;
  size_t length_ = 0;
  bool failed_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace emberd
