// The count of open protocol connections per client address, which bounds what one address
// may hold at once (maxConnectionsPerPeer).
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

namespace emberd {

/// Open connections by peer address; an address with none has no entry. Shared by all
/// connection threads.
class PeerConnections {
 public:
  /// Counts one more connection from `peer`; returns how many it has open with this one.
  int enter(const std::string& peer);
  /// Counts one connection of `peer` less.
  void leave(const std::string& peer);
  /// How many connections `peer` has open.
  int count(const std::string& peer) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, int> open_;
};

/// The process-wide count of the protocol connections.
extern PeerConnections peerConnections;

}  // namespace emberd
