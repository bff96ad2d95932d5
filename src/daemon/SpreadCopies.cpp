// The copies, the image and the first failure that the writers of one job share.
#include "daemon/SpreadCopies.h"

#include "foundation/Exception.h"

namespace emberd {

// Hands out the copy numbers from 1 up to copies_ and keeps the first failure and the helper count
// under mutex_. The image build has its own lock, so a long build holds up neither take() nor a
// failure report. A recorded failure leaves the remaining copies available; stop() withdraws them.
int SpreadCopies::take() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (stopped_ || next_ > copies_) return 0;
  return next_++;
}

bool SpreadCopies::left() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return !stopped_ && next_ <= copies_;
}

void SpreadCopies::stop() {
  std::lock_guard<std::mutex> guard(mutex_);
  stopped_ = true;
}

// A build that throws leaves imageBuilt_ false, so the next caller builds again.
void SpreadCopies::buildImageOnce(const std::function<void()>& build) {
  std::lock_guard<std::mutex> guard(imageMutex_);
  if (imageBuilt_) return;
  build();
  imageBuilt_ = true;
}

void SpreadCopies::failed(const Exception& failure) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (failed_) return;
  failed_ = true;
  failureKind_ = failure.kind;
  failureMessage_ = failure.message.cString();
}

Exception* SpreadCopies::firstFailure() const {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!failed_) return nullptr;
  // The message goes through "%s" so that a percent sign in it is not read as a format.
  return new Exception(failureKind_, "%s", failureMessage_.c_str());
}

void SpreadCopies::helperStarted() {
  std::lock_guard<std::mutex> guard(mutex_);
  ++helpers_;
}

void SpreadCopies::helperEnded() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (--helpers_ == 0) helpersDone_.notify_all();
}

// Returns at once while helpers_ is 0, so a helper must be counted before this call.
void SpreadCopies::waitForHelpers() {
  std::unique_lock<std::mutex> lock(mutex_);
  helpersDone_.wait(lock, [this] { return helpers_ == 0; });
}

}  // namespace emberd
