#pragma once

#include "foundation/String.h"
#include "writing/ReplyChannel.h"

namespace emberd {

class ByteStream;

/// The reply machinery of one connection: every command ends with exactly one "OK " or "ERR "
/// line, sent only while a command is open; before it come intermediate lines, of which
/// CDRECORD and MKISOFS lines reach the client only when it asked for them. A detached
/// connection (an offline job) sends nothing at all. Lines are written straight to the
/// connection's stream (plain or TLS), which stays owned by the caller.
class ClientReplies : public ReplyChannel {
 public:
  explicit ClientReplies(ByteStream& stream);

  /// The final reply of a failed command: "ERR " + text.
  void err(const char* format, ...) __attribute__((format(printf, 2, 3)));
  /// An intermediate line whose text is a String; a text holding a line feed is logged and not
  /// sent. The heap String is released in every case (a temporary with String::free).
  void toClient(const char* kind, String* text);
  /// As above for a `+` chain: a temporary is released, any other String left to its owner.
  void toClient(const char* kind, String& text);

  void sendText(const char* kind, const char* text) override;
  void sendOk(const char* text) override;
  void setDetached(bool detached) override { detached_ = detached; }
  bool detached() const { return detached_; }

  /// A command started: one more final reply is owed.
  void openCommand() { ++openCommands_; }
  int openCommands() const { return openCommands_; }

  /// From now on the writing tool's (CDRECORD) or the image builder's (MKISOFS) lines reach
  /// the client.
  void forwardCdrecord() { showCdrecord_ = true; }
  void forwardMkisofs() { showMkisofs_ = true; }
  bool forwardsCdrecord() const { return showCdrecord_; }
  bool forwardsMkisofs() const { return showMkisofs_; }

 private:
  void sendReply(const char* prefix, const char* text);
  void sendString(const char* kind, const String& text);
  bool filtered(const char* kind) const;
  void writeLine(const char* kind, const char* text);
  void sendBytes(const std::string& bytes);

  ByteStream& stream_;
  int openCommands_ = 0;
  bool detached_ = false;
  bool showCdrecord_ = false;
  bool showMkisofs_ = false;
};

}  // namespace emberd
