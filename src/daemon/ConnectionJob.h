// ConnectionJob: the job state of one connection: its open session and its WritingJob.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "foundation/String.h"
#include "writing/TrackSource.h"
#include "writing/WritingJob.h"

namespace emberd {

class Session;
class Store;

/// The job state of one connection: the open session, the temporary session to remove when
/// the connection ends, the session's start time and the uploaded bytes, and the WritingJob
/// (options, disc information, devices, times) that the tool drivers work on. It hands the
/// session's tracks to the drivers while a session is open.
class ConnectionJob : public TrackSource {
 public:
  /// `user` is the connection's user ID, owned by its identity.
  explicit ConnectionJob(const String& user);
  ~ConnectionJob() override;
  ConnectionJob(const ConnectionJob&) = delete;
  ConnectionJob& operator=(const ConnectionJob&) = delete;

  WritingJob& writing() { return writing_; }
  const WritingJob& writing() const { return writing_; }
  JobOptions& options() { return writing_.options(); }
  const JobOptions& options() const { return writing_.options(); }
  DiscInfo& disc() { return writing_.disc(); }
  const DiscInfo& disc() const { return writing_.disc(); }

  /// The open session, or null.
  Session* session() const { return session_.get(); }
  /// Makes `session` the open one.
  void setSession(std::unique_ptr<Session> session);
  /// Deletes the open session, if any.
  void closeSession();
  /// The store user and ID the open session was opened under, kept with a burn's job so that
  /// it can be run again.
  void setSessionAddress(const std::string& user, const std::string& id) {
    sessionUser_ = user;
    sessionID_ = id;
  }
  const std::string& sessionUser() const { return sessionUser_; }
  const std::string& sessionID() const { return sessionID_; }
  /// Remembers the open session as temporary: it is removed from the spool store when another
  /// session opens or the connection ends. A different temporary one is removed first.
  void replaceTemporarySession(bool temporary);
  /// Removes the remembered temporary session from the spool store and forgets its name.
  void removeTemporarySession();
  /// The name of the remembered temporary session, or null.
  const String* temporarySessionName() const { return sessionToRemove_.get(); }
  /// The ID of the sessions this connection opens without choosing one: a new one from the
  /// store at the first such session, kept for the rest of the connection while `user` stays
  /// the same (a login takes a new one, free under the account).
  const String& ownSessionID(Store& store, const char* user);
  /// Whether a temporary session is remembered for removal.
  bool holdsTemporarySession() const { return sessionToRemove_ != nullptr; }
  /// Whether the open session's names are UTF-8 whatever useUTF8 says of the protocol's: the
  /// API's sessions take their names from its UTF-8 paths.
  bool namesInUTF8() const { return namesInUTF8_; }
  void setNamesInUTF8(bool utf8) { namesInUTF8_ = utf8; }

  time_t sessionStartTime() const { return sessionStartTime_; }
  void setSessionStartTime(time_t moment) { sessionStartTime_ = moment; }
  long long uploadCounter() const { return uploadCounter_; }
  void addUploaded(long long bytes) { uploadCounter_ += bytes; }

  std::vector<std::string> storedTrackPaths() override;

 private:
  WritingJob writing_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<String> sessionToRemove_;
  String ownSessionID_;         // empty until the first session without a chosen ID
  std::string ownSessionUser_;  // the user ownSessionID_ was taken for
  std::string sessionUser_;
  std::string sessionID_;
  time_t sessionStartTime_ = 0;
  bool namesInUTF8_ = false;
  long long uploadCounter_ = 0;
};

}  // namespace emberd
