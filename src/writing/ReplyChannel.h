// ReplyChannel: where the tool drivers send what the client sees of a job, implemented by the
// connection.
#pragma once

#include <cstdarg>
#include <string>

namespace emberd {

/// Where the tool drivers send what the client sees of a job: the intermediate lines ("INFO",
/// "HINT", "CDRECORD", "MKISOFS" and the verifier's name, each followed by a blank and a text)
/// and, for an offline job, the final reply before the job goes on without its client. The
/// connection above the writing layer implements it.
class ReplyChannel {
 public:
  /// Longest formatted text of one line.
  static constexpr int kMaxReply = 8190;

  virtual ~ReplyChannel() = default;

  /// Sends "<kind> <text>", cut at the first line feed. The channel drops the line when the
  /// client did not ask for lines of that kind or no longer listens.
  virtual void sendText(const char* kind, const char* text) = 0;
  /// Sends the final reply "OK <text>" of the running command.
  virtual void sendOk(const char* text) = 0;
  /// Whether the job runs on without its client: nothing more is sent then.
  virtual void setDetached(bool detached) = 0;

  /// sendText with a printf-style text.
  void sendLine(const char* kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
  /// sendOk with a printf-style text.
  void ok(const char* format, ...) __attribute__((format(printf, 2, 3)));

  /// The one formatter of reply texts: printf-style, cut at kMaxReply characters.
  static std::string format(const char* format, va_list arguments)
      __attribute__((format(printf, 1, 0)));
};

}  // namespace emberd
