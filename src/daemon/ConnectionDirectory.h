// ConnectionDirectory: who each open connection is, for the status documents' list of waiting
// clients.
#pragma once

#include <map>
#include <mutex>

#include "writing/DeviceSlot.h"

namespace emberd {

/// Who each open connection is, by connection number, copied from the connection whenever
/// it enters a wait queue, so that the status documents can name the clients that wait
/// without reading a live connection.
class ConnectionDirectory {
 public:
  /// Records (or replaces) what is known of connection `id`.
  void note(int id, const SlotOwner& who);
  void forget(int id);
  /// The record of `id`; empty texts when none.
  SlotOwner lookUp(int id) const;

 private:
  mutable std::mutex mutex_;
  std::map<int, SlotOwner> entries_;
};

/// The process-wide directory of the protocol connections.
extern ConnectionDirectory connectionDirectory;

}  // namespace emberd
