// SumsWorker: the thread that takes the sums of a session's small uploads after their copy, in
// batches, and hands their lines on in the order the uploads came.
#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace emberd {

/// Takes the SHA-256 sums of small uploads off the connection's thread: the connection hands
/// over a copy of the file's bytes with what its line needs and goes on with the next file;
/// this thread sums them in batches (woken once a batch has gathered, so that a stream of
/// small files costs no wake-up each) and hands the lines to its sink, in the order they were
/// queued, together with the ready lines queued between them.
class SumsWorker {
 public:
  /// Makes the line of a file's sum.
  using LineMaker = std::function<std::string(int track, const std::string& name,
                                              const struct stat& status, const std::string& hex)>;
  /// Takes lines, on this thread; never at the same time as the owner touches what it writes
  /// to (the owner calls drain() first).
  using Sink = std::function<void(const std::string& lines)>;

  SumsWorker(LineMaker lineMaker, Sink sink);
  /// Hands on everything queued and ends the thread.
  ~SumsWorker();
  SumsWorker(const SumsWorker&) = delete;
  SumsWorker& operator=(const SumsWorker&) = delete;

  /// Queues the sum of `bytes`, the whole of the file `status` describes, uploaded as `name`.
  /// Waits while much is queued already.
  void sumLater(int track, std::string name, const struct stat& status, std::string bytes);
  /// Queues a line that is ready, after what was queued before.
  void line(std::string text);
  /// Waits until everything queued has reached the sink.
  void drain();

 private:
  struct Job {
    int track = 0;
    std::string name;
    struct stat status {};
    std::string bytes;  // the file's, to be summed
    std::string line;   // or a ready line
    bool ready = false;
  };

  void queue(Job job);
  bool batchGathered() const;
  void run();

  LineMaker lineMaker_;
  Sink sink_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Job> jobs_;
  size_t queuedBytes_ = 0;
  bool busy_ = false;
  bool draining_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace emberd
