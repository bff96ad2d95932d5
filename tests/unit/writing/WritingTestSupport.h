// Helpers for the writing tests: a private temporary directory, small files and executable
// stand-in scripts written into it, and stand-ins for what the drivers get from the connection
// above them (the reply channel, the client as the queues see it, the clock, the tracks).
#pragma once

#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/FilePath.h"
#include "net/QueueClient.h"
#include "store/Session.h"
#include "support/TemporaryDirectory.h"
#include "support/TestFiles.h"
#include "writing/ReplyChannel.h"
#include "writing/TrackSource.h"
#include "writing/WaitClock.h"

namespace emberd {

class ScratchDirectory : public test_support::TemporaryDirectory {
 public:
  ScratchDirectory() : TemporaryDirectory("writing") {}

  /// Writes `text` to the file `name` and returns its path.
  std::string write(const std::string& name, const std::string& text) const {
    test_support::writeFile(file(name), text);
    return file(name);
  }
  /// Writes a /bin/sh script and makes it executable; returns its path.
  std::string script(const std::string& name, const std::string& body) const {
    test_support::writeScript(file(name), "#!/bin/sh\n" + body + "\n");
    return file(name);
  }
};

using test_support::readFile;

/// A reply channel that keeps every line the drivers send, as the client would read them.
class RecordingReplies : public ReplyChannel {
 public:
  void sendText(const char* kind, const char* text) override {
    if (detached_) return;
    std::string line(text);
    text_ += std::string(kind) + " " + line.substr(0, line.find('\n')) + "\n";
  }
  void sendOk(const char* text) override {
    if (!detached_) text_ += std::string("OK ") + text + "\n";
  }
  void setDetached(bool detached) override { detached_ = detached; }
  bool detached() const { return detached_; }

  /// What was sent since the last call.
  std::string received() { return std::move(text_); }
  /// The same, one entry per line.
  std::vector<std::string> receivedLines() {
    std::vector<std::string> lines;
    std::istringstream in(received());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::string text_;
  bool detached_ = false;
};

/// A clock that never waits: each pause moves its time on instead.
class SteppingClock : public WaitClock {
 public:
  time_t now() override { return now_; }
  void pause(int seconds) override { now_ += seconds; }

 private:
  time_t now_ = time(nullptr);
};

/// The client of a job as the queues see it. Whether it cancels is `cancels` (a test that
/// wants the client's real input checks it itself); each wait moves `clock` on.
class StandInClient : public QueueClient {
 public:
  explicit StandInClient(WaitClock& clock) : clock_(clock) {}
  int connectionId() const override { return 1; }
  void tellRank(int) override {}
  bool cancelledWithin(int seconds) override {
    clock_.pause(seconds);
    return cancels;
  }

  bool cancels = false;

 private:
  WaitClock& clock_;
};

/// The stored tracks of a real session, or none while `session` is null.
class SessionTracks : public TrackSource {
 public:
  std::vector<std::string> storedTrackPaths() override {
    std::vector<std::string> paths;
    if (session == nullptr) return paths;
    for (const FilePath* track = session->firstStoredTrack(); track;
         track = session->nextStoredTrack()) {
      paths.push_back(track->cString());
    }
    return paths;
  }
  Session* session = nullptr;
};

/// Fixed track paths, as an open session would list them.
class FixedTracks : public TrackSource {
 public:
  std::vector<std::string> storedTrackPaths() override { return paths; }
  std::vector<std::string> paths;
};

}  // namespace emberd
