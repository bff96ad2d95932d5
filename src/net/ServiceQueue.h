// ServiceQueue: waiting in turn for writers, readers or session slots, by priority and time.
#pragma once

#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace emberd {

class QueueClient;

/// Waiting in turn for a scarce resource: writers, readers, or the session slots of the spool
/// store. Connections enter with their number and a priority, may go on once they stand
/// among the first n entries, and leave when they are done. The entries that went on (are
/// served) stand first, in the order they went; behind them the waiting entries stand by
/// their effective priority, highest first (the priority they entered with, plus one step for
/// every `agingStep` seconds they have waited when aging is on), then by their entry (the
/// longest waiting first). With the same priority for every entry that is first come, first
/// served. A held entry keeps its place but does not go on; those behind it pass it. Waiting
/// polls once a second and never holds the queue's lock.
class ServiceQueue {
 public:
  /// One entry as the status documents show it.
  struct Entry {
    int id;
    time_t since;
    int priority = 0;  // as it entered, without aging
    bool held = false;
    bool served = false;  // went on: holds the resource or is about to take it
  };
  /// What the queue reads the time from (seconds since the epoch).
  using Clock = std::function<time_t()>;

  /// `capacity` is the most connections that may be in the queue at once.
  explicit ServiceQueue(int capacity);
  ServiceQueue(int capacity, Clock clock);
  ServiceQueue(const ServiceQueue&) = delete;
  ServiceQueue& operator=(const ServiceQueue&) = delete;

  /// Appends `id` with `priority` (higher goes first); throws "too many users at the same
  /// time" when the queue is full.
  void enter(int id, int priority = 0);
  /// Appends `id`, served at once, only when it would go on at once: when fewer than
  /// `lastAllowed` + 1 entries are served or wait without a hold, so that it passes nobody who
  /// waits; returns whether it entered.
  bool enterIfServed(int id, int lastAllowed);
  /// Removes the first entry equal to `id` (nothing when absent).
  void leave(int id);
  /// Holds or releases the waiting entry `id`; false when there is no such entry.
  bool setHeld(int id, bool held);
  /// A waiting entry gains one step of priority every `seconds` it waits; 0 for none.
  void setAgingStep(int seconds);
  /// The position of `id` in the order of entries() (0 for the first), or the count when it
  /// is not queued.
  int positionOf(int id) const;
  int count() const;
  /// The entries that are served or may be: all but the held ones that wait.
  int countNotHeld() const;
  int capacity() const { return capacity_; }
  /// The entries in their order, copied at one moment: the served ones, then the waiting.
  std::vector<Entry> entries() const;

  /// Waits until `client` stands at a position of at most `lastAllowed` (not counting held
  /// entries ahead of it) and is not held, telling it its rank whenever it moves up; the entry
  /// is served from then on. Returns false when it may go on, true when the client cancelled.
  bool waitForService(QueueClient& client, int lastAllowed);

 private:
  struct Slot {
    Entry entry;
    long long order;  // entry order; for a served slot the order it went on
  };

  /// The slots in their order; under the lock.
  std::vector<const Slot*> orderedLocked() const;
  /// Marks `id` served when its turn is at most `lastAllowed`; returns its turn.
  std::optional<int> serveIfDue(int id, int lastAllowed);
  /// How many entries go before `id`: the served ones and those waiting ahead of it that are
  /// not held. None when `id` is held or absent.
  std::optional<int> turnOfLocked(int id) const;
  int countNotHeldLocked() const;
  Slot* findLocked(int id);

  mutable std::mutex lock_;
  std::vector<Slot> slots_;
  long long nextOrder_ = 0;
  int agingStep_ = 0;
  const int capacity_;
  const Clock clock_;
};

}  // namespace emberd
