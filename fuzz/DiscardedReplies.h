// A reply channel for the fuzz targets of the tool drivers' readers: every line is formatted
// as the client would get it, checked against the longest reply, and dropped.
#pragma once

#include <cstdlib>
#include <cstring>

#include "writing/ReplyChannel.h"

namespace emberd::fuzz {

class DiscardedReplies : public ReplyChannel {
 public:
  void sendText(const char*, const char* text) override {
    if (std::strlen(text) > static_cast<size_t>(kMaxReply)) abort();
  }
  void sendOk(const char* text) override { sendText("OK", text); }
  void setDetached(bool) override {}
};

}  // namespace emberd::fuzz
