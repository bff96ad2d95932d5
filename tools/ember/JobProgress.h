// Follows a burn, copy or blank job through the server's HINT and INFO lines: which phase the
// job is in (queue, waiting for a medium, making the image, writing, fixating, verifying...),
// how far the phase has come, which copy is being made, and whether Ctrl-C may still cancel it.
#pragma once

#include <optional>
#include <string>

namespace emberd::ember {

enum class JobKind { burn, copy, blank };

enum class Phase {
  starting,          // the command was sent, nothing heard yet
  queued,            // waiting for a writer or reader; `queueRank` places to go
  waitingForMedium,  // the writer is reserved; insert a medium
  mediumFound,       // a medium is in the writer; the server inspects it
  blanking,          // blanking a rewritable medium
  formatting,        // formatting a DVD+RW
  makingImage,       // building the ISO image
  writing,           // writing (or copying)
  fixating,
  verifying,
  done,
};

/// The readable name of a phase ("making image", "writing", ...).
std::string phaseName(Phase phase);

class JobProgress {
 public:
  JobProgress(JobKind kind, int copies);

  /// Takes one intermediate line (kinds other than "HINT" are ignored). Returns true when the
  /// phase changed.
  bool take(const std::string& kind, const std::string& text);

  Phase phase() const { return phase_; }
  /// Percentage of the current phase, when the server reported one.
  std::optional<double> percent() const { return percent_; }
  int queueRank() const { return queueRank_; }
  int copy() const { return copy_; }
  int copies() const { return copies_; }
  /// Megabytes written and to write, from "Track 01: %d of %d" lines; never less to write
  /// than written.
  std::optional<std::pair<int, int>> megabytes() const { return megabytes_; }
  /// Whether anything was done to a medium yet (the server detected one).
  bool mediumTouched() const { return mediumTouched_; }
  /// Whether sending a line now makes the server cancel the job: true while it waits in a
  /// queue or for a medium.
  bool cancellable() const;
  bool discClosed() const { return discClosed_; }
  /// The phase's name with the copy when several are made ("writing (copy 2 of 3)").
  std::string label() const;

 private:
  void enter(Phase phase);

  JobKind kind_;
  int copies_;
  int copy_ = 0;
  Phase phase_ = Phase::starting;
  std::optional<double> percent_;
  int queueRank_ = 0;
  std::optional<std::pair<int, int>> megabytes_;
  bool mediumTouched_ = false;
  bool discClosed_ = false;
};

}  // namespace emberd::ember
