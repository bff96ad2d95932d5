// ServiceQueue: entering, leaving and waiting for one's turn, telling the client its rank.
#include "net/ServiceQueue.h"

#include <algorithm>

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "net/QueueClient.h"

namespace emberd {

ServiceQueue::ServiceQueue(int capacity) : capacity_(std::max(capacity, 0)) {
  ids_.reserve(capacity_);
}

void ServiceQueue::enter(int id) {
  std::lock_guard<std::mutex> guard(lock_);
  if (static_cast<int>(ids_.size()) >= capacity_) {
    throw new Exception("too many users at the same time");
  }
  ids_.push_back(id);
  since_.push_back(time(nullptr));
}

bool ServiceQueue::enterIfServed(int id, int lastAllowed) {
  std::lock_guard<std::mutex> guard(lock_);
  const int position = static_cast<int>(ids_.size());
  if (position > lastAllowed || position >= capacity_) return false;
  ids_.push_back(id);
  since_.push_back(time(nullptr));
  return true;
}

void ServiceQueue::leave(int id) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = std::find(ids_.begin(), ids_.end(), id);
  if (found != ids_.end()) {
    since_.erase(since_.begin() + (found - ids_.begin()));
    ids_.erase(found);
  }
}

std::vector<ServiceQueue::Entry> ServiceQueue::entries() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<Entry> copied;
  for (size_t i = 0; i < ids_.size(); ++i) copied.push_back(Entry{ids_[i], since_[i]});
  return copied;
}

int ServiceQueue::positionOf(int id) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = std::find(ids_.begin(), ids_.end(), id);
  return static_cast<int>(found - ids_.begin());
}

int ServiceQueue::count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int>(ids_.size());
}

bool ServiceQueue::waitForService(QueueClient& client, int lastAllowed) const {
  log.printf(2, "Server::waitForService %d", lastAllowed);
  const int id = client.connectionId();
  int position = positionOf(id);
  int previous = position + 1;
  bool cancelled = false;
  while (position > lastAllowed) {
    if (position < previous) {
      log.printf(3, "Server::waitForService until %d now %d", lastAllowed + 1, position + 1);
      client.tellRank(position - lastAllowed);
    }
    cancelled = client.cancelledWithin(1);
    previous = position;
    position = positionOf(id);
    if (position <= lastAllowed) break;
    if (cancelled) {
      log.print(2, "Server::waitForService cancelled");
      return true;
    }
  }
  if (cancelled) {
    log.print(2, "Server::waitForService cancelled");
    return true;
  }
  log.printf(2, "Server::waitForService %d <= %d", position, lastAllowed);
  return false;
}

}  // namespace emberd
