// ReplyChannel: the printf-style forms of the reply lines.
#include "writing/ReplyChannel.h"

#include <cstdio>

namespace emberd {

void ReplyChannel::sendLine(const char* kind, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // The qualified name is needed because the parameter format hides the member function of that
  // name.
  const std::string text = ReplyChannel::format(format, arguments);
  va_end(arguments);
  sendText(kind, text.c_str());
}

void ReplyChannel::ok(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string text = ReplyChannel::format(format, arguments);
  va_end(arguments);
  // The pointer is valid only during this call, since text is destroyed on return.
  sendOk(text.c_str());
}

std::string ReplyChannel::format(const char* format, va_list arguments) {
  // The extra byte holds the terminator, so 8190 characters fit and longer text is cut silently.
  char text[kMaxReply + 1];
  vsnprintf(text, sizeof text, format, arguments);
  return text;
}

}  // namespace emberd
