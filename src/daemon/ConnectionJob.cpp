// ConnectionJob: opening, closing and removing the connection's session, and its tracks for the
// drivers.
#include "daemon/ConnectionJob.h"

#include "foundation/Exception.h"
#include "foundation/FilePath.h"
#include "foundation/Log.h"
#include "store/Session.h"
#include "store/Store.h"

namespace emberd {

// Keeps one connection's open session and, separately, the name of a temporary session that has to
// leave the store later. The drivers reach the tracks through writing_, which is given this object
// while a session is set and null otherwise. The remembered name is a copy, so the removal still
// works after the Session object is gone.
ConnectionJob::ConnectionJob(const String& user) : writing_(user) {}

ConnectionJob::~ConnectionJob() = default;

void ConnectionJob::setSession(std::unique_ptr<Session> session) {
  session_ = std::move(session);
  writing_.setTracks(session_ ? this : nullptr);
}

void ConnectionJob::closeSession() {
  writing_.setTracks(nullptr);
  session_.reset();
}

void ConnectionJob::replaceTemporarySession(bool temporary) {
  // With "a" remembered, opening "a" again keeps it, while opening "b" removes "a" first. Passing
  // false for the same name leaves it remembered. A session must be open whenever a name is
  // remembered or `temporary` is true.
  if (sessionToRemove_ && !sessionToRemove_->equals(&session_->name())) removeTemporarySession();
  if (temporary) sessionToRemove_ = std::make_unique<String>(session_->name());
}

const String& ConnectionJob::ownSessionID(Store& store, const char* user) {
  // A number is free only under the user it was taken for: after a login it is taken again.
  if (ownSessionID_.length() == 0 || ownSessionUser_ != user) {
    ownSessionID_ = store.newSessionID(user);
    ownSessionUser_ = user;
  }
  return ownSessionID_;
}

void ConnectionJob::removeTemporarySession() {
  if (!sessionToRemove_) return;
  // Taking the name out first forgets it even when no store is loaded or the removal throws, so a
  // second call does nothing.
  std::unique_ptr<String> name = std::move(sessionToRemove_);
  Store* current = store.load();
  if (current == nullptr) return;
  try {
    current->removeSession(name->cString());
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    log.write(1, emptyString + "Server::removeTemporarySession: " + owned->message);
  }
}

std::vector<std::string> ConnectionJob::storedTrackPaths() {
  std::vector<std::string> paths;
  if (!session_) return paths;
  for (const FilePath* track = session_->firstStoredTrack(); track;
       track = session_->nextStoredTrack()) {
    paths.push_back(track->cString());
  }
  return paths;
}

}  // namespace emberd
