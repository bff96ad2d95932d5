// ServiceQueue: entering, leaving, holding and waiting for one's turn by priority and time,
// telling the client its rank.
#include "net/ServiceQueue.h"

#include <algorithm>

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "net/QueueClient.h"

namespace emberd {

// Keeps connections waiting in turn for a limited resource. Slots are stored as they enter, and
// the ranking by served state, aged priority and order number is computed afresh whenever it is
// needed, so a new hold or aging step takes effect at the next look. A connection enters, polls in
// waitForService until its turn is low enough and it is marked served, and keeps its slot until
// leave() is called. One mutex guards the slots; the methods ending in Locked expect the caller to
// hold it already.
ServiceQueue::ServiceQueue(int capacity) : ServiceQueue(capacity, [] { return time(nullptr); }) {}

// A negative capacity becomes 0, a queue that refuses everyone. The reserve spares later
// reallocation, as entering stops at this size.
ServiceQueue::ServiceQueue(int capacity, Clock clock)
    : capacity_(std::max(capacity, 0)), clock_(std::move(clock)) {
  slots_.reserve(capacity_);
}

void ServiceQueue::enter(int id, int priority) {
  std::lock_guard<std::mutex> guard(lock_);
  if (static_cast<int>(slots_.size()) >= capacity_) {
    throw new Exception("too many users at the same time");
  }
  slots_.push_back(Slot{Entry{id, clock_(), priority}, nextOrder_++});
}

bool ServiceQueue::enterIfServed(int id, int lastAllowed) {
  std::lock_guard<std::mutex> guard(lock_);
  if (static_cast<int>(slots_.size()) >= capacity_) return false;
  // With `lastAllowed` 2, two counted entries let this one in as the third, while three turn it
  // away. Count and insertion share one lock, so two callers cannot both take the last place.
  if (countNotHeldLocked() > lastAllowed) return false;
  Slot slot{Entry{id, clock_(), 0}, nextOrder_++};
  slot.entry.served = true;
  slots_.push_back(slot);
  return true;
}

int ServiceQueue::countNotHeld() const {
  std::lock_guard<std::mutex> guard(lock_);
  return countNotHeldLocked();
}

int ServiceQueue::countNotHeldLocked() const {
  int counted = 0;
  // Each true condition adds 1. A served entry counts even if it was held later, because it
  // already went on.
  for (const Slot& slot : slots_) counted += slot.entry.served || !slot.entry.held;
  return counted;
}

void ServiceQueue::leave(int id) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = std::find_if(slots_.begin(), slots_.end(),
                            [id](const Slot& slot) { return slot.entry.id == id; });
  if (found != slots_.end()) slots_.erase(found);
}

bool ServiceQueue::setHeld(int id, bool held) {
  std::lock_guard<std::mutex> guard(lock_);
  Slot* slot = findLocked(id);
  if (slot == nullptr) return false;
  slot->entry.held = held;
  return true;
}

void ServiceQueue::setAgingStep(int seconds) {
  std::lock_guard<std::mutex> guard(lock_);
  agingStep_ = std::max(seconds, 0);
}

// The pointer holds while the lock is held and no slot is added or erased, since either may move
// the slots.
ServiceQueue::Slot* ServiceQueue::findLocked(int id) {
  for (Slot& slot : slots_) {
    if (slot.entry.id == id) return &slot;
  }
  return nullptr;
}

std::vector<const ServiceQueue::Slot*> ServiceQueue::orderedLocked() const {
  // Read once, so that the comparisons of one sort agree on the time. With an aging step of 60,
  // priority 0 after 180 seconds becomes 3 and passes a newcomer of priority 2.
  const time_t now = clock_();
  auto effective = [this, now](const Slot& slot) {
    // Clamped so that a clock set back does not lower the priority.
    const time_t waited = std::max<time_t>(now - slot.entry.since, 0);
    return slot.entry.priority + (agingStep_ > 0 ? static_cast<long long>(waited / agingStep_) : 0);
  };
  std::vector<const Slot*> ordered;
  for (const Slot& slot : slots_) ordered.push_back(&slot);
  std::stable_sort(ordered.begin(), ordered.end(), [&](const Slot* a, const Slot* b) {
    if (a->entry.served != b->entry.served) return a->entry.served;
    if (!a->entry.served) {
      const long long first = effective(*a);
      const long long second = effective(*b);
      if (first != second) return first > second;
    }
    return a->order < b->order;
  });
  return ordered;
}

std::vector<ServiceQueue::Entry> ServiceQueue::entries() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<Entry> copied;
  for (const Slot* slot : orderedLocked()) copied.push_back(slot->entry);
  return copied;
}

int ServiceQueue::positionOf(int id) const {
  std::lock_guard<std::mutex> guard(lock_);
  const std::vector<const Slot*> ordered = orderedLocked();
  auto found = std::find_if(ordered.begin(), ordered.end(),
                            [id](const Slot* slot) { return slot->entry.id == id; });
  // For an absent id the search ends at end(), which makes the result the number of entries.
  return static_cast<int>(found - ordered.begin());
}

int ServiceQueue::count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int>(slots_.size());
}

// Behind one served and one held waiting entry the turn is 1, although positionOf() gives 2: held
// entries take up a position but no turn.
std::optional<int> ServiceQueue::turnOfLocked(int id) const {
  int ahead = 0;
  for (const Slot* slot : orderedLocked()) {
    if (slot->entry.id == id) {
      if (slot->entry.held && !slot->entry.served) return std::nullopt;
      return ahead;
    }
    if (!slot->entry.held || slot->entry.served) ++ahead;
  }
  return std::nullopt;
}

std::optional<int> ServiceQueue::serveIfDue(int id, int lastAllowed) {
  // The turn is judged and the entry marked under one lock, so no other waiter can slip into the
  // same place in between.
  std::lock_guard<std::mutex> guard(lock_);
  const std::optional<int> turn = turnOfLocked(id);
  if (turn && *turn <= lastAllowed) {
    Slot* slot = findLocked(id);
    if (!slot->entry.served) {
      slot->entry.served = true;
      // A fresh number puts the entry behind those served earlier, even if it entered before them.
      // An entry already served keeps its number.
      slot->order = nextOrder_++;
    }
  }
  return turn;
}

// Cancelling does not remove the entry: it stays queued until leave() is called for it.
bool ServiceQueue::waitForService(QueueClient& client, int lastAllowed) {
  log.printf(2, "Server::waitForService %d", lastAllowed);
  const int id = client.connectionId();
  std::optional<int> told;  // the turn the client was told last
  for (;;) {
    const std::optional<int> turn = serveIfDue(id, lastAllowed);
    if (turn && *turn <= lastAllowed) {
      log.printf(2, "Server::waitForService %d <= %d", *turn, lastAllowed);
      return false;
    }
    // A held entry is told nothing until it is released; then its rank as it stands.
    if (turn && turn != told) {
      log.printf(3, "Server::waitForService until %d now %d", lastAllowed + 1, *turn + 1);
      // With `lastAllowed` 1 and a turn of 4 the client is told 3. A change in either direction is
      // told, as a higher priority or a released hold can push it back.
      client.tellRank(*turn - lastAllowed);
      told = turn;
    }
    // This wait is also the pause between two polls, and it runs without the lock, so others can
    // enter and leave meanwhile.
    if (client.cancelledWithin(1)) {
      log.print(2, "Server::waitForService cancelled");
      return true;
    }
  }
}

}  // namespace emberd
