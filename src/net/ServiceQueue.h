// ServiceQueue: first-come first-served waiting for writers, readers or session slots.
#pragma once

#include <ctime>
#include <mutex>
#include <vector>

namespace emberd {

class QueueClient;

/// First-come first-served waiting for a scarce resource: writers, readers, or the session
/// slots of the spool store. Connections enter with their number, may go on once they stand
/// among the first n entries, and leave when they are done; the later entries keep their
/// order. Waiting polls once a second and never holds the queue's lock.
class ServiceQueue {
 public:
  /// One entry: the connection's number and when it entered.
  struct Entry {
    int id;
    time_t since;
  };

  /// `capacity` is the most connections that may be in the queue at once.
  explicit ServiceQueue(int capacity);
  ServiceQueue(const ServiceQueue&) = delete;
  ServiceQueue& operator=(const ServiceQueue&) = delete;

  /// Appends `id`; throws "too many users at the same time" when the queue is full.
  void enter(int id);
  /// Appends `id` only when it would stand at a position of at most `lastAllowed` at once, so
  /// that it passes nobody who waits; returns whether it entered.
  bool enterIfServed(int id, int lastAllowed);
  /// Removes the first entry equal to `id` (nothing when absent); later entries move up.
  void leave(int id);
  /// The position of `id` (0 for the first entry), or the count when it is not queued.
  int positionOf(int id) const;
  int count() const;
  int capacity() const { return capacity_; }
  /// The entries in their order, copied at one moment.
  std::vector<Entry> entries() const;

  /// Waits until `client` stands at a position of at most `lastAllowed`, telling it its rank
  /// whenever it moves up. Returns false when it may go on, true when the client cancelled.
  bool waitForService(QueueClient& client, int lastAllowed) const;

 private:
  mutable std::mutex lock_;
  std::vector<int> ids_;
  std::vector<time_t> since_;  // when each entry of ids_ entered
  const int capacity_;
};

}  // namespace emberd
