// ClientReplies: the reply machinery of one connection, its final and intermediate lines, and the
// drivers' ReplyChannel.
#pragma once

#include <deque>
#include <string>

#include "foundation/String.h"
#include "writing/ReplyChannel.h"

namespace emberd {

class ByteStream;

/// The reply machinery of one connection: every command ends with exactly one "OK " or "ERR "
/// line, sent only while a command is open; before it come intermediate lines, of which
/// CDRECORD and MKISOFS lines reach the client only when it asked for them. A detached
/// connection (an offline job) sends nothing at all. Lines are written to the connection's
/// stream (plain or TLS), which stays owned by the caller.
///
/// A command's lines are collected and written together with its final reply, in one write:
/// small segments written one by one would wait for the client's delayed acknowledgements.
/// A job (a burn, a copy, a blanking) streams its lines instead, each written as it comes, for
/// the rest of the command; and whoever is about to wait (in a queue, for the client) calls
/// flush() first, so that no line waits with it.
class ClientReplies : public ReplyChannel {
 public:
  /// Collected lines beyond this many bytes are written without waiting for the final reply.
  static constexpr size_t kMaxCollected = 65536;

  explicit ClientReplies(ByteStream& stream);
  /// Writes what is still collected.
  ~ClientReplies() override;
  ClientReplies(const ClientReplies&) = delete;
  ClientReplies& operator=(const ClientReplies&) = delete;

  /// The final reply of a failed command: "ERR " + text.
  void err(const char* format, ...) __attribute__((format(printf, 2, 3)));
  /// An intermediate line whose text is a String; a text holding a line feed is logged and not
  /// sent. The heap String is released in every case (a temporary with String::free).
  void toClient(const char* kind, String* text);
  /// As above for a `+` chain: a temporary is released, any other String left to its owner.
  void toClient(const char* kind, String& text);

  void sendText(const char* kind, const char* text) override;
  void sendOk(const char* text) override;
  /// Lines sent before the detachment still go out.
  void setDetached(bool detached) override;
  bool detached() const { return detached_; }

  /// Writes the collected lines now.
  void flush();
  /// While on, a final reply is collected like the lines before it and written by the next
  /// flush() (or once kMaxCollected bytes are collected), so that the replies of commands that
  /// a client sent together go out together. Whoever turns it on flushes before anything that
  /// may wait, the client above all.
  void holdFinalReplies(bool hold) { holdFinal_ = hold; }
  /// Every line of the running command is written as it comes, until its final reply.
  void streamUntilReply();

  /// A command started: one more final reply is owed.
  void openCommand() { ++openCommands_; }
  int openCommands() const { return openCommands_; }

  /// From now on the writing tool's (CDRECORD) or the image builder's (MKISOFS) lines reach
  /// the client.
  void forwardCdrecord() { showCdrecord_ = true; }
  void forwardMkisofs() { showMkisofs_ = true; }
  bool forwardsCdrecord() const { return showCdrecord_; }
  bool forwardsMkisofs() const { return showMkisofs_; }

  /// The tools' last lines as "KIND: text" (also those the client is not sent), which the
  /// explanation of a failed job reads; forgotten when a job starts.
  const std::deque<std::string>& lastToolLines() const { return toolLines_; }
  void forgetToolLines() { toolLines_.clear(); }

 private:
  /// Keeps `text` among the last tool lines when `kind` is one of the tools' kinds.
  void keepToolLine(const char* kind, const char* text);
  void sendReply(const char* prefix, const char* text);
  void sendString(const char* kind, const String& text);
  bool filtered(const char* kind) const;
  void writeLine(const char* kind, const char* text);
  void send(const std::string& line);
  void writeAll(const std::string& bytes);

  ByteStream& stream_;
  std::string collected_;
  bool streaming_ = false;
  bool holdFinal_ = false;
  int openCommands_ = 0;
  bool detached_ = false;
  bool showCdrecord_ = false;
  bool showMkisofs_ = false;
  std::deque<std::string> toolLines_;
};

}  // namespace emberd
