// JobProgress: following a job's phases and progress through the server's HINT and INFO lines.
#include "JobProgress.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace emberd::ember {
namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::string phaseName(Phase phase) {
  switch (phase) {
    case Phase::starting: return "starting";
    case Phase::queued: return "waiting in the queue";
    case Phase::waitingForMedium: return "waiting for a medium";
    case Phase::mediumFound: return "medium detected";
    case Phase::blanking: return "blanking";
    case Phase::formatting: return "formatting";
    case Phase::makingImage: return "making image";
    case Phase::writing: return "writing";
    case Phase::fixating: return "fixating";
    case Phase::verifying: return "verifying";
    case Phase::done: return "done";
  }
  return "working";
}

JobProgress::JobProgress(JobKind kind, int copies) : kind_(kind), copies_(std::max(copies, 1)) {}

// The percentage and megabytes belong to a single phase, so both are dropped here; otherwise a new
// phase would start with the old one's figures.
void JobProgress::enter(Phase phase) {
  phase_ = phase;
  percent_.reset();
  megabytes_.reset();
}

bool JobProgress::take(const std::string& kind, const std::string& text) {
  if (kind != "HINT") return false;
  const Phase before = phase_;
  if (startsWith(text, "rank ")) {
    // The number starts after the five characters of "rank ", so "rank 3" gives 3. A later rank
    // updates the count, but take() then returns false because the job is already queued.
    queueRank_ = std::atoi(text.c_str() + 5);
    if (phase_ != Phase::queued) enter(Phase::queued);
  } else if (text == "writer reserved") {
    // copy_ starts at 0 and moves on with each reserved writer. The cap keeps it in range: with
    // two copies, three reservations give 1, 2, 2.
    copy_ = std::min(copy_ + 1, copies_);
    enter(Phase::waitingForMedium);
  } else if (text == "CD detected") {
    mediumTouched_ = true;
    enter(Phase::mediumFound);
  } else if (text == "blanking TOC") {
    enter(Phase::blanking);
  } else if (text == "making image") {
    enter(Phase::makingImage);
  } else if (text == "image ready") {
    percent_ = 100;
  } else if (text == "cdrecord started" || text == "growisofs started") {
    // The same tool starts both erase and write, so its line alone does not tell the phase; the
    // job's kind decides.
    enter(kind_ == JobKind::blank ? Phase::blanking : Phase::writing);
  } else if (text == "dvd-format started") {
    enter(Phase::formatting);
  } else if (text == "fixating") {
    enter(Phase::fixating);
  } else if (text == "verifying") {
    enter(Phase::verifying);
  } else if (text == "CD was closed") {
    discClosed_ = true;
  } else if (startsWith(text, "percentDone ")) {
    percent_ = std::clamp(std::atof(text.c_str() + 12), 0.0, 100.0);
  } else if (startsWith(text, "Track ")) {
    int written = 0, total = 0;
    // %*d reads the track number without storing or counting it, so a full match returns 2. "Track
    // 01: 12 of 48" gives 12 and 48, which is 25 percent.
    if (std::sscanf(text.c_str(), "Track %*d: %d of %d", &written, &total) == 2) {
      // Both numbers are whole megabytes rounded their own way: a small disc reports
      // "1 of 0", which is all of it.
      total = std::max(total, written);
      megabytes_ = std::make_pair(written, total);
      percent_ = total > 0 ? std::clamp(written * 100.0 / total, 0.0, 100.0) : 100.0;
    }
  }
  // Compares phases, not events: a line that re-enters the current phase clears its figures yet
  // returns false.
  return phase_ != before;
}

bool JobProgress::cancellable() const {
  return phase_ == Phase::starting || phase_ == Phase::queued || phase_ == Phase::waitingForMedium;
}

std::string JobProgress::label() const {
  std::string text = phaseName(phase_);
  if (copies_ > 1 && copy_ > 0 && phase_ != Phase::done)
    text += " (copy " + std::to_string(copy_) + " of " + std::to_string(copies_) + ")";
  return text;
}

}  // namespace emberd::ember
