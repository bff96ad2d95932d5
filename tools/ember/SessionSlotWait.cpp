// SessionSlotWait: the wait for a session slot, shown and cancellable. The server gives a
// waiting client's place up as soon as any line arrives from it, and answers that line on its
// own after the ERR of the wait; "noop" is the line.
#include "SessionSlotWait.h"

#include <cstdlib>

#include "ClientError.h"
#include "Interrupt.h"
#include "Units.h"

namespace emberd::ember {
namespace {

constexpr int kRedrawMillis = 1000;
constexpr const char* kLabel = "waiting for a session slot";

}  // namespace

SessionSlotWait::SessionSlotWait(ProtocolClient& client, ProgressDisplay& display)
    : client_(client), display_(display) {}

Reply SessionSlotWait::run(const std::string& commandLine) {
  Interrupt::take();  // presses before the command are not meant for it
  client_.sendLine(commandLine);
  Reply reply;
  for (;;) {
    const int timeout = waitingSince_ ? kRedrawMillis : -1;
    switch (client_.connection().waitReadableFor(Interrupt::fd(), timeout)) {
      case Connection::Wake::other: cancel(); break;
      case Connection::Wake::timeout: show(); break;
      case Connection::Wake::connection:
        if (take(client_.readLine(), reply)) return reply;
        break;
    }
  }
}

bool SessionSlotWait::take(const ServerLine& line, Reply& reply) {
  if (!line.final()) {
    if (line.kind == "HINT" && line.text.rfind("rank ", 0) == 0) {
      rank_ = std::atoi(line.text.c_str() + 5);
      if (!waitingSince_) waitingSince_ = std::chrono::steady_clock::now();
      show();
    }
    return false;
  }
  if (waitingSince_) display_.finish();
  reply.ok = line.kind == "OK";
  reply.text = line.text;
  if (cancelSent_) {
    client_.readReply();  // the reply to the line that cancelled
    throw ClientError(ExitStatus::cancelled, reply.ok
                                                 ? "cancelled after the session was opened"
                                                 : "cancelled: stopped waiting for a session slot");
  }
  return true;
}

void SessionSlotWait::cancel() {
  Interrupt::take();
  if (cancelSent_)
    throw ClientError(ExitStatus::cancelled, "stopped waiting for the server's answer");
  client_.sendLine("noop");
  cancelSent_ = true;
  display_.message("cancelling...");
}

void SessionSlotWait::show() {
  if (!waitingSince_) return;
  const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - *waitingSince_;
  std::string detail = rank_ == 1 ? "next in the queue" : "place " + std::to_string(rank_);
  detail += ", waited " + durationText(waited.count());
  if (!cancelSent_) detail += "; Ctrl-C cancels";
  display_.update(kLabel, std::nullopt, detail);
}

}  // namespace emberd::ember
