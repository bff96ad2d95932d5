// The channel that funnels the lines of a job's writers to its client one at a time.
#include "daemon/SpreadReplies.h"

namespace emberd {

void SpreadReplies::sendText(const char* kind, const char* text) {
  std::lock_guard<std::mutex> guard(mutex_);
  client_.sendText(kind, text);
}

void SpreadReplies::sendOk(const char* text) {
  std::lock_guard<std::mutex> guard(mutex_);
  client_.sendOk(text);
}

void SpreadReplies::setDetached(bool detached) {
  std::lock_guard<std::mutex> guard(mutex_);
  client_.setDetached(detached);
  detached_ = detached;
}

bool SpreadReplies::clientGaveUp() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return !detached_ && clientSentInput_();
}

}  // namespace emberd
