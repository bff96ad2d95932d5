// The thread that takes the sums of a large upload's pieces alongside their copy.
#include "store/PieceHasher.h"

#include <memory>

#include "foundation/Exception.h"
#include "store/Sha256.h"

namespace emberd {

// The thread may enter run() at once, so the members it uses must be initialised before thread_.
PieceHasher::PieceHasher() : thread_([this] { run(); }) {}

PieceHasher::~PieceHasher() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // A piece in hand is finished first, since its digest and data belong to the caller.
    changed_.wait(lock, [this] { return digest_ == nullptr; });
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void PieceHasher::hand(Sha256& digest, const char* data, size_t length) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // There is one slot, and a non-null digest_ means it is taken. The caller must leave digest
    // and data alone until wait() returns.
    changed_.wait(lock, [this] { return digest_ == nullptr; });
    digest_ = &digest;
    data_ = data;
    length_ = length;
  }
  changed_.notify_all();
}

bool PieceHasher::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return digest_ == nullptr; });
  // A failure stays noted across pieces until wait() reports it once.
  const bool failed = failed_;
  failed_ = false;
  return !failed;
}

void PieceHasher::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return digest_ != nullptr || stopping_; });
    if (digest_ == nullptr) return;  // stopping, nothing in hand
    Sha256* digest = digest_;
    // Hashing runs unlocked; digest_ stays set meanwhile, so hand() cannot replace data_ and
    // length_.
    lock.unlock();
    try {
      digest->update(data_, length_);
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      lock.lock();
      failed_ = true;
      lock.unlock();
    }
    lock.lock();
    // Reached after a failure too, or the waiting callers would hang.
    digest_ = nullptr;
    changed_.notify_all();
  }
}

}  // namespace emberd
