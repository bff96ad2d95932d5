// The thread that sums a session's small uploads in batches and hands their lines on in order.
#include "store/SumsWorker.h"

#include <memory>
#include <utility>

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "store/Sha256.h"

namespace emberd {

namespace {

// A batch is summed once this many files or bytes have gathered (or when asked to drain).
constexpr size_t kBatchFiles = 64;
constexpr size_t kBatchBytes = 262144;
// The connection waits while this many bytes are queued.
constexpr size_t kMostQueuedBytes = 4194304;

}  // namespace

SumsWorker::SumsWorker(LineMaker lineMaker, Sink sink)
    : lineMaker_(std::move(lineMaker)), sink_(std::move(sink)), thread_([this] { run(); }) {}

SumsWorker::~SumsWorker() {
  drain();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void SumsWorker::sumLater(int track, std::string name, const struct stat& status,
                          std::string bytes) {
  Job job;
  job.track = track;
  job.name = std::move(name);
  job.status = status;
  job.bytes = std::move(bytes);
  queue(std::move(job));
}

void SumsWorker::line(std::string text) {
  Job job;
  job.line = std::move(text);
  job.ready = true;
  queue(std::move(job));
}

bool SumsWorker::batchGathered() const {
  return jobs_.size() >= kBatchFiles || queuedBytes_ >= kBatchBytes;
}

void SumsWorker::queue(Job job) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (queuedBytes_ >= kMostQueuedBytes) {
    changed_.notify_all();
    changed_.wait(lock, [this] { return queuedBytes_ < kMostQueuedBytes; });
  }
  queuedBytes_ += job.bytes.size() + job.line.size();
  jobs_.push_back(std::move(job));
  // Only a gathered batch wakes the thread.
  if (batchGathered()) changed_.notify_all();
}

void SumsWorker::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  draining_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return jobs_.empty() && !busy_; });
  draining_ = false;
}

void SumsWorker::run() {
  Sha256 digest;
  std::vector<Job> batch;
  std::string lines;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(
        lock, [this] { return stopping_ || (!jobs_.empty() && (draining_ || batchGathered())); });
    if (jobs_.empty()) return;  // stopping, with everything handed on
    batch.swap(jobs_);
    const size_t bytes = queuedBytes_;
    busy_ = true;
    lock.unlock();
    lines.clear();
    for (Job& job : batch) {
      if (job.ready) {
        lines += job.line;
        continue;
      }
      try {
        digest.update(job.bytes.data(), job.bytes.size());
        lines += lineMaker_(job.track, job.name, job.status, digest.finishHex());
      } catch (Exception* e) {
        // Without its line the file is read for its sum when the manifest is made.
        std::unique_ptr<Exception> owned(e);
        digest.restart();
        log.write(3, emptyString + "SumsWorker: " + owned->message);
      }
    }
    batch.clear();
    if (!lines.empty()) sink_(lines);
    lock.lock();
    queuedBytes_ -= bytes;
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace emberd
