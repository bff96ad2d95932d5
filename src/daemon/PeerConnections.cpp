// The per-address count of open protocol connections.
#include "daemon/PeerConnections.h"

namespace emberd {

// Counts rise and fall under one mutex, and an entry goes away when its count reaches zero.
PeerConnections peerConnections;

int PeerConnections::enter(const std::string& peer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A missing entry starts at 0, so the first connection of a peer returns 1.
  return ++open_[peer];
}

void PeerConnections::leave(const std::string& peer) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = open_.find(peer);
  if (found == open_.end()) return;
  if (--found->second <= 0) open_.erase(found);
}

int PeerConnections::count(const std::string& peer) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = open_.find(peer);
  return found == open_.end() ? 0 : found->second;
}

}  // namespace emberd
