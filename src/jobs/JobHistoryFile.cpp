// Reading, appending to and pruning the job history file.
#include "jobs/JobHistoryFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "foundation/Descriptor.h"
#include "foundation/Log.h"
#include "foundation/ReplacementFile.h"
#include "jobs/JobSnapshotJson.h"

namespace emberd {

// Until open() gives it a path, it keeps its jobs in memory only.
JobHistoryFile jobHistory;

namespace {

constexpr time_t kSecondsPerDay = 24 * 60 * 60;

/// Writes all of `text` to `fd`; false on an error.
bool writeWhole(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    // write() may take only part of the text, so the loop goes on from where it stopped. An
    // interrupted call is repeated, and a return of 0 counts as an error so that the loop cannot
    // spin.
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

/// The jobs of the lines of `path`, counting the lines that are no job in `skipped`.
std::vector<JobSnapshot> readLines(const std::string& path, size_t& skipped) {
  std::vector<JobSnapshot> jobs;
  // A missing file leaves the stream failed, so the loop does not run and the result is empty.
  std::ifstream input(path);
  for (std::string line; std::getline(input, line);) {
    if (std::optional<JobSnapshot> job = jobFromJsonLine(line)) {
      jobs.push_back(std::move(*job));
    } else if (!line.empty()) {
      ++skipped;
    }
  }
  return jobs;
}

}  // namespace

std::vector<JobSnapshot> JobHistoryFile::readFile(const std::string& path) {
  size_t skipped = 0;
  return readLines(path, skipped);
}

void JobHistoryFile::open(const std::string& path, int retentionDays) {
  std::lock_guard<std::mutex> lock(mutex_);
  path_ = path;
  retentionDays_ = retentionDays;
  jobs_.clear();
  if (path_.empty()) return;
  size_t skipped = 0;
  for (JobSnapshot& job : readLines(path_, skipped)) jobs_.push_back(std::move(job));
  if (skipped > 0)
    log.printf(1, "job history %s: %zu damaged lines skipped", path_.c_str(), skipped);
  // Compared after pruning, so an unchanged file is not replaced at each start.
  const size_t before = jobs_.size();
  pruneLocked(time(nullptr));
  // Damaged lines are a reason to rewrite too: a last line cut short has no newline, and the next
  // appended job would be joined to it and lost with it.
  if (jobs_.size() != before || skipped > 0) rewriteLocked();
}

void JobHistoryFile::append(const JobSnapshot& job) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Goes into memory first, so the job is in the history even if the file cannot be written, and
  // the daily rewrite below includes it.
  jobs_.push_back(job);
  const time_t now = time(nullptr);
  // The rewrite already writes the new job, so this path returns without appending; appending too
  // would record it twice.
  if (now - lastPrune_ >= kSecondsPerDay) {
    pruneLocked(now);
    rewriteLocked();
    return;
  }
  if (path_.empty()) return;
  Descriptor file(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  // One write for the line: a crash leaves it whole or cut, never mixed with another.
  if (!file || !writeWhole(file.get(), jobToJsonLine(job) + "\n") || fdatasync(file.get()) != 0) {
    log.printf(1, "cannot record job %d in %s: %s", job.id, path_.c_str(), strerror(errno));
  }
}

void JobHistoryFile::pruneLocked(time_t now) {
  lastPrune_ = now;
  if (retentionDays_ <= 0) return;
  // With 30 days the limit lies 2,592,000 seconds before now, and a job that ended exactly then is
  // kept. The loop stops at the first job young enough, so it relies on jobs_ being oldest first.
  const time_t oldest = now - static_cast<time_t>(retentionDays_) * kSecondsPerDay;
  while (!jobs_.empty() && jobs_.front().ended < oldest) jobs_.pop_front();
}

void JobHistoryFile::rewriteLocked() {
  if (path_.empty()) return;
  const std::string temporary = path_ + ".new";
  unlink(temporary.c_str());  // left by a crash in the middle of a replacement
  ReplacementFile replacement(path_.c_str(), temporary.c_str(), 0600);
  bool written = static_cast<bool>(replacement);
  for (const JobSnapshot& job : jobs_) {
    if (!written) break;
    const std::string line = jobToJsonLine(job) + "\n";
    written = std::fwrite(line.data(), 1, line.size(), replacement.get()) == line.size();
  }
  // After a failed write commit() is not called. The failure is only logged, and the jobs in
  // memory stay complete.
  if (!written || !replacement.commit(true)) {
    log.printf(1, "cannot rewrite the job history %s", path_.c_str());
  }
}

std::vector<JobSnapshot> JobHistoryFile::newest(size_t count, size_t skip) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<JobSnapshot> result;
  // Walks from the newest end. With jobs 1 to 4, a count of 2 and a skip of 1, it passes over 4
  // and returns 3 and 2.
  for (auto job = jobs_.rbegin(); job != jobs_.rend() && result.size() < count; ++job) {
    if (skip > 0) {
      --skip;
      continue;
    }
    result.push_back(*job);
  }
  return result;
}

std::vector<JobSnapshot> JobHistoryFile::all() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {jobs_.begin(), jobs_.end()};
}

std::optional<JobSnapshot> JobHistoryFile::find(int id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const JobSnapshot& job : jobs_) {
    if (job.id == id) return job;
  }
  return std::nullopt;
}

}  // namespace emberd
