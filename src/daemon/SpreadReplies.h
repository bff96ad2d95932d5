// SpreadReplies: the one channel through which the writers of a job whose copies run at once
// reach its client.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

#include "writing/ReplyChannel.h"

namespace emberd {

/// The reply channel of a job whose copies run on several writers at once: every thread of
/// the job sends through it, and it passes each line whole to the connection's channel
/// under one lock (the connection's own channel is for one thread only). The look at the
/// client's input, which the waits of every thread make, takes the same lock, so that the
/// connection's stream is only ever used by one thread at a time.
class SpreadReplies : public ReplyChannel {
 public:
  /// `detached`: whether the connection's channel is detached already; `clientSentInput`
  /// looks, without waiting, whether the client has sent anything (or closed).
  SpreadReplies(ReplyChannel& client, bool detached, std::function<bool()> clientSentInput)
      : client_(client), clientSentInput_(std::move(clientSentInput)), detached_(detached) {}
  SpreadReplies(const SpreadReplies&) = delete;
  SpreadReplies& operator=(const SpreadReplies&) = delete;

  void sendText(const char* kind, const char* text) override;
  void sendOk(const char* text) override;
  void setDetached(bool detached) override;
  /// Whether the client, still listening, has sent anything: it gives up waiting then.
  bool clientGaveUp() const;

 private:
  mutable std::mutex mutex_;
  ReplyChannel& client_;
  const std::function<bool()> clientSentInput_;
  bool detached_ = false;
};

}  // namespace emberd
