// JobEndMail: the mail that tells a job's owner that the job has ended (done, failed and why,
// cancelled and by whom), for the accounts whose `notify` setting is on.
#pragma once

#include <ctime>
#include <string>
#include <utility>

namespace emberd {

/// The text of the mail at a job's end, built from what the caller knows of the job, and its
/// sending through the system's mail program (daemon/SendMail).
class JobEndMail {
 public:
  enum class Result { done, failed, cancelled };

  /// What the mail tells.
  struct Facts {
    long long id = 0;
    std::string kind;     // "burn", "copy", "blank"
    std::string owner;    // the account the job belongs to
    std::string session;  // the session burnt; empty for a copy or a blank
    Result result = Result::done;
    int copiesAsked = 1;
    int copiesDone = 0;
    std::string reason;       // failed: the failure's message as the client saw it
    std::string cancelledBy;  // cancelled: the account (or user) that cancelled it
    std::time_t submitted = 0;
    std::time_t ended = 0;
  };

  explicit JobEndMail(Facts facts) : facts_(std::move(facts)) {}

  /// "Emberd: your burn job 12 is done" (failed, was cancelled).
  std::string subject() const;
  /// The first line says what became of the job in a sentence (with the failure's reason, or
  /// who cancelled it), the lines after it the job's particulars; times in UTC.
  std::string body() const;
  /// Mails the text to `address` through sendMail; false when it could not be sent, or when
  /// the address is empty or looks like an option of the mail program (it is not tried then).
  bool send(const std::string& address) const;
  /// Sends the mail to the owner's address when the owner is an account whose `notify`
  /// setting is on (daemon/AccountSettingsFile); whether a mail went out. A failure to read
  /// the settings or the account is logged and sends nothing.
  bool sendToOwnerIfAsked() const;

 private:
  std::string whatBecameOfIt() const;

  Facts facts_;
};

}  // namespace emberd
