// Submitting, retiring, finding and listing the daemon's jobs.
#include "jobs/JobRegistry.h"

#include <ctime>

#include "jobs/JobEventSink.h"

namespace emberd {

JobRegistry jobRegistry;

void JobRegistry::setNumberFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  numberFile_ = path;
}

std::shared_ptr<Job> JobRegistry::submit(const std::string& kind, const JobOwner& owner,
                                         int copies) {
  std::string file;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied out so that the registry's lock is not held while the next number is fetched, which
    // may involve the file.
    file = numberFile_;
  }
  const int id = static_cast<int>(numbers_.next(file.empty() ? nullptr : file.c_str()));
  auto job = std::make_shared<Job>(id, kind, owner, copies, time(nullptr));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_[id] = job;
  }
  // Reported once the job is in running_ and the lock is released, so a receiver can look the job
  // up without a deadlock.
  reportJobEvent("job.queued", job->snapshot(), 0);
  return job;
}

void JobRegistry::retire(const std::shared_ptr<Job>& job) {
  if (!job) return;
  JobSnapshot last = job->snapshot();
  std::lock_guard<std::mutex> lock(mutex_);
  // A second retire of the same job finds nothing to erase, so it is not listed twice among the
  // ended ones.
  if (running_.erase(job->id()) == 0) return;
  ended_.push_front(std::move(last));
  if (ended_.size() > kEndedKept) ended_.pop_back();
}

std::shared_ptr<Job> JobRegistry::find(int id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = running_.find(id);
  // A job that has finished but is not yet retired already counts as gone here, though running()
  // still lists it.
  if (found == running_.end() || found->second->ended()) return nullptr;
  return found->second;
}

std::vector<JobSnapshot> JobRegistry::running() const {
  std::vector<std::shared_ptr<Job>> jobs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The shared pointers keep the jobs alive if they are retired before their snapshots are taken
    // below.
    for (const auto& [id, job] : running_) jobs.push_back(job);
  }
  std::vector<JobSnapshot> snapshots;
  snapshots.reserve(jobs.size());
  for (const auto& job : jobs) snapshots.push_back(job->snapshot());
  return snapshots;
}

std::vector<JobSnapshot> JobRegistry::ended() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {ended_.begin(), ended_.end()};
}

}  // namespace emberd
