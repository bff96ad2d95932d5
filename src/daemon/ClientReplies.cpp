// The reply lines of a connection: final replies, intermediate lines and their filters.
#include "daemon/ClientReplies.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/Log.h"
#include "net/ByteStream.h"
#include "writing/FailureExplanation.h"

namespace emberd {

// Builds reply lines and gathers them in one buffer, which flush() writes to the stream.
// Intermediate lines go into the record of tool lines first, then past the detached and filter
// checks into send(). Final replies take sendReply(), which also counts down the open commands.
// Both paths append to the same buffer, so lines leave in the order they were made.
ClientReplies::ClientReplies(ByteStream& stream) : stream_(stream) {}

ClientReplies::~ClientReplies() { flush(); }

void ClientReplies::setDetached(bool detached) {
  flush();
  detached_ = detached;
}

void ClientReplies::streamUntilReply() {
  flush();
  streaming_ = true;
}

void ClientReplies::flush() {
  if (collected_.empty()) return;
  writeAll(collected_);
  // Cleared even when writeAll() gave up part way: bytes that a broken connection did not take are
  // not tried again.
  collected_.clear();
}

void ClientReplies::err(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string text = ReplyChannel::format(format, arguments);
  va_end(arguments);
  sendReply("ERR ", text.c_str());
}

void ClientReplies::sendOk(const char* text) { sendReply("OK ", text); }

void ClientReplies::sendReply(const char* prefix, const char* text) {
  if (detached_) return;
  if (openCommands_ == 0) {
    log.printf(3, "error: openCommands = %d", openCommands_);
    return;
  }
  std::string reply(prefix);
  // Cut at the first line feed, so that one reply stays one line: "a\nb" goes out as "a".
  reply.append(text, strcspn(text, "\n"));
  reply += '\n';
  collected_ += reply;
  if (!holdFinal_ || collected_.size() > kMaxCollected) flush();
  // Streaming ends with the command: the next one collects its lines again.
  streaming_ = false;
  openCommands_--;
}

void ClientReplies::sendText(const char* kind, const char* text) {
  keepToolLine(kind, text);
  if (detached_ || filtered(kind)) return;
  writeLine(kind, text);
}

void ClientReplies::toClient(const char* kind, String* text) {
  sendString(kind, *text);
  if (text->isTemporary()) {
    String::free(text);
  } else {
    delete text;
  }
}

void ClientReplies::toClient(const char* kind, String& text) {
  sendString(kind, text);
  if (text.isTemporary()) String::free(&text);
}

void ClientReplies::sendString(const char* kind, const String& text) {
  // Kept before the checks below, so a line that is then filtered or refused for its line feed can
  // still explain a failure.
  keepToolLine(kind, text.cString());
  if (detached_ || filtered(kind)) return;
  if (text.indexOf("\n") >= 0) {
    log.print(1, "Server::toClient: str contains \\n");
    return;
  }
  writeLine(kind, text.cString());
}

void ClientReplies::keepToolLine(const char* kind, const char* text) {
  for (const char* ours : {"OK", "ERR", "HINT", "INFO"}) {
    if (strcmp(kind, ours) == 0) return;
  }
  toolLines_.push_back(std::string(kind) + ": " + std::string(text, strcspn(text, "\n")));
  // Each call adds at most one line, so dropping one from the front holds the limit.
  if (toolLines_.size() > FailureExplanation::kToolLinesKept) toolLines_.pop_front();
}

bool ClientReplies::filtered(const char* kind) const {
  return (strcmp(kind, "CDRECORD") == 0 && !showCdrecord_) ||
         (strcmp(kind, "MKISOFS") == 0 && !showMkisofs_);
}

void ClientReplies::writeLine(const char* kind, const char* text) {
  std::string reply(kind);
  reply += ' ';
  reply.append(text, strcspn(text, "\n"));
  reply += '\n';
  send(reply);
}

void ClientReplies::send(const std::string& line) {
  collected_ += line;
  if (streaming_ || collected_.size() > kMaxCollected) flush();
}

void ClientReplies::writeAll(const std::string& bytes) {
  // Write errors are not reported here: the next read sees the end of the connection.
  size_t sent = 0;
  while (sent < bytes.size()) {
    long n = stream_.write(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // A write may take only part: when 60 of 100 bytes went out, the next round offers the
    // remaining 40.
    sent += static_cast<size_t>(n);
  }
}

}  // namespace emberd
