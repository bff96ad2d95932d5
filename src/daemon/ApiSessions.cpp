// ApiSessions: opening, finding and closing the API's sessions, and the end of idle ones.
#include "daemon/ApiSessions.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "store/Session.h"
#include "store/Store.h"

namespace emberd {

// Keeps a table of open spool sessions keyed by store user and ID, so that a later call finds the
// Session an earlier one opened. Two kinds of lock are at work: the table's mutex covers the map
// and the idle times, and the lock in an entry covers work on its Session. No method here holds
// both at once, so a long upload in one session does not block lookups of the others. A session
// leaves the table first and is closed afterwards.
ApiSessions apiSessions;

std::shared_ptr<ApiSessions::Open> ApiSessions::open(Store& store, const std::string& storeUser,
                                                     const std::string& id, bool temporary) {
  // A session already open keeps its own temporary flag; the argument counts only for a new one.
  if (std::shared_ptr<Open> known = find(storeUser, id)) return known;
  auto opened = std::make_shared<Open>();
  opened->storeUser = storeUser;
  opened->id = id;
  opened->temporary = temporary;
  // Outside the table's lock: opening may remove an old session directory.
  opened->session = store.createSession(opened->client, storeUser.c_str(), id.c_str(), false);
  std::lock_guard<std::mutex> guard(mutex_);
  opened->lastUse = Clock::now();
  auto [place, added] = open_.emplace(Key{storeUser, id}, opened);
  // The store admits one Session of a name, so no other request can have opened it meanwhile.
  if (!added) return place->second;
  return opened;
}

std::shared_ptr<ApiSessions::Open> ApiSessions::find(const std::string& storeUser,
                                                     const std::string& id) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto found = open_.find(Key{storeUser, id});
  if (found == open_.end()) return nullptr;
  found->second->lastUse = Clock::now();
  return found->second;
}

std::shared_ptr<ApiSessions::Open> ApiSessions::take(const std::string& storeUser,
                                                     const std::string& id) {
  std::shared_ptr<Open> taken;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = open_.find(Key{storeUser, id});
    if (found == open_.end()) return nullptr;
    // The pointer is moved out before the erase, which would otherwise drop the table's reference.
    taken = std::move(found->second);
    open_.erase(found);
  }
  // An upload that runs still finishes (or fails) first.
  std::lock_guard<std::mutex> working(taken->lock);
  return taken;
}

void ApiSessions::close(Store& store, Open& open) {
  std::lock_guard<std::mutex> working(open.lock);
  // A second close of the same entry ends here.
  if (!open.session) return;
  // Read now, because the Session is gone by the time the removal needs its name.
  const String name = open.session->name();
  open.session.reset();
  if (!open.temporary) return;
  try {
    store.removeSession(name.cString());
  } catch (Exception* e) {
    // The exception is thrown as a pointer, so it is owned here to be freed. The failure is only
    // logged, which lets expire() go on to the next session.
    std::unique_ptr<Exception> owned(e);
    log.write(2, emptyString + "API: " + owned->message);
  }
}

void ApiSessions::expire(Store& store, Clock::duration idle) {
  std::vector<std::shared_ptr<Open>> idleOnes;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    const Clock::time_point now = Clock::now();
    for (auto it = open_.begin(); it != open_.end();) {
      // With an idle limit of 600 s, a session unused for exactly 600 s stays and one at 601 s
      // goes.
      if (now - it->second->lastUse > idle) {
        idleOnes.push_back(std::move(it->second));
        it = open_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Closing waits for each session's lock and may remove files, hence outside the table's mutex.
  for (const std::shared_ptr<Open>& open : idleOnes) {
    log.write(3, emptyString + "API: session " + open->id.c_str() + " closed after idle time");
    close(store, *open);
  }
}

}  // namespace emberd
