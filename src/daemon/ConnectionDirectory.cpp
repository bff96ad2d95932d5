// ConnectionDirectory: noting, forgetting and looking up connections under its lock.
#include "daemon/ConnectionDirectory.h"

namespace emberd {

ConnectionDirectory connectionDirectory;

void ConnectionDirectory::note(int id, const SlotOwner& who) {
  std::lock_guard<std::mutex> guard(mutex_);
  entries_[id] = who;
}

void ConnectionDirectory::forget(int id) {
  std::lock_guard<std::mutex> guard(mutex_);
  entries_.erase(id);
}

SlotOwner ConnectionDirectory::lookUp(int id) const {
  std::lock_guard<std::mutex> guard(mutex_);
  auto found = entries_.find(id);
  return found != entries_.end() ? found->second : SlotOwner{};
}

}  // namespace emberd
