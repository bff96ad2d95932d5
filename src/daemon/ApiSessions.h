// ApiSessions: the spool sessions that clients of the JSON API hold open between their requests.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "daemon/ApiSlotClient.h"

namespace emberd {

class Session;
class Store;

/// The sessions opened through the JSON API. Each request of the API is a connection of its
/// own, so the open Session (with its slot in the spool) is kept here between them, under its
/// store user and ID, until it is deleted, handed to a burn, or unused for the API's idle
/// time. A session opened by an anonymous visitor is temporary: closing it removes it from
/// the spool, as the protocol's anonymous sessions go with their connection.
class ApiSessions {
 public:
  using Clock = std::chrono::steady_clock;

  /// One open session. Its lock is held by whatever works on the Session (an upload, a
  /// listing): a Session serves one caller at a time.
  struct Open {
    std::mutex lock;
    ApiSlotClient client;  // before the session, which refers to it
    std::unique_ptr<Session> session;
    std::string storeUser;
    std::string id;
    bool temporary = false;
    Clock::time_point lastUse;  // guarded by the table's mutex
  };

  /// The open session of `storeUser` named `id`, opened (a slot taken at once, or refused)
  /// when it is not open yet. Throws the store's errors.
  std::shared_ptr<Open> open(Store& store, const std::string& storeUser, const std::string& id,
                             bool temporary);
  /// The open session, its idle time started again; null when it is not open.
  std::shared_ptr<Open> find(const std::string& storeUser, const std::string& id);
  /// Takes the session out of the table, for its caller to close or burn; null when it is
  /// not open. Waits until no request works on it any more.
  std::shared_ptr<Open> take(const std::string& storeUser, const std::string& id);
  /// Closes a taken session: the Session goes, and a temporary one leaves the spool.
  static void close(Store& store, Open& open);
  /// Closes the sessions unused for longer than `idle`.
  void expire(Store& store, Clock::duration idle);

 private:
  using Key = std::pair<std::string, std::string>;
  std::mutex mutex_;
  std::map<Key, std::shared_ptr<Open>> open_;
};

/// The process-wide open sessions of the API.
extern ApiSessions apiSessions;

}  // namespace emberd
