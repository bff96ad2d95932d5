// JobEndMail: the subject and the sentences of the mail at a job's end, and its sending.
#include "daemon/JobEndMail.h"

#include <cctype>
#include <memory>

#include "daemon/AccountSettingsFile.h"
#include "daemon/Accounts.h"
#include "daemon/SendMail.h"
#include "foundation/BuildConstants.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/TimeText.h"

namespace emberd {

namespace {

/// `text` as a sentence of its own: without surrounding blanks, beginning with a capital,
/// ending with a full stop unless it ends with one of ".!?" already.
std::string asSentence(std::string text) {
  // Blank or empty input has no first character to find and comes back as "", which lets
  // whatBecameOfIt put its own sentence in place of a missing reason.
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  // The length runs from the first to the last character that is not blank: " disk full " has them
  // at 1 and 9, so 9 characters are kept.
  text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  // Without any mark find_last_of gives npos, which never equals the last index, so "Disk full"
  // gets its stop; "Drive 1.2 lost" gets one too, since its last mark is not at the end.
  if (text.find_last_of(".!?") != text.size() - 1) text += '.';
  return text;
}

std::string copies(int count) { return std::to_string(count) + (count == 1 ? " copy" : " copies"); }

}  // namespace

std::string JobEndMail::subject() const {
  const std::string job =
      std::string(kProductName) + ": your " + facts_.kind + " job " + std::to_string(facts_.id);
  switch (facts_.result) {
    case Result::done: return job + " is done";
    case Result::failed: return job + " failed";
    case Result::cancelled: return job + " was cancelled";
  }
  return job;
}

std::string JobEndMail::whatBecameOfIt() const {
  const std::string job = "Your " + facts_.kind + " job " + std::to_string(facts_.id);
  switch (facts_.result) {
    case Result::done: return job + " is done.";
    case Result::failed: {
      const std::string reason = asSentence(facts_.reason);
      return job + " failed. " + (reason.empty() ? "The server gave no reason." : reason);
    }
    case Result::cancelled:
      // An empty canceller is tested before the comparison with the owner; otherwise two empty
      // names would match and the mail would say "by you".
      if (facts_.cancelledBy.empty()) return job + " was cancelled.";
      if (facts_.cancelledBy == facts_.owner) return job + " was cancelled by you.";
      return job + " was cancelled by " + facts_.cancelledBy + ".";
  }
  return job + ".";
}

std::string JobEndMail::body() const {
  std::string text = whatBecameOfIt() + "\n\n";
  text += "Job:       " + std::to_string(facts_.id) + " (" + facts_.kind + ")\n";
  if (!facts_.session.empty()) text += "Session:   " + facts_.session + "\n";
  // The noun follows the number asked for, not the number done: "0 of 1 copy written", "1 of 3
  // copies written".
  text += "Copies:    " + std::to_string(facts_.copiesDone) + " of " + copies(facts_.copiesAsked) +
          " written\n";
  text += "Submitted: " + utcTimeText(facts_.submitted, "%Y-%m-%d %H:%M:%S UTC") + "\n";
  text += "Ended:     " + utcTimeText(facts_.ended, "%Y-%m-%d %H:%M:%S UTC") + "\n";
  text += "\nThis mail comes because notify is on for your account.\n";
  return text;
}

bool JobEndMail::send(const std::string& address) const {
  // The empty test comes first because address[0] is only meaningful for a text with characters.
  // The log names the owner and leaves the address out.
  if (address.empty() || address[0] == '-') {
    log.printf(1, "no job end mail for job %lld: the address of %s is not usable", facts_.id,
               facts_.owner.c_str());
    return false;
  }
  return sendMail(subject().c_str(), address.c_str(), body());
}

bool JobEndMail::sendToOwnerIfAsked() const {
  if (facts_.owner.empty()) return false;
  char hash[1024];
  char address[1024];
  try {
    // The setting is read first, so the account is looked up only for owners who want the mail.
    if (!accountSettings.read(facts_.owner).notify) return false;
    accounts.getByID(facts_.owner.c_str(), hash, address, sizeof address);
  } catch (Exception* e) {
    // Exceptions are thrown as pointers here, so the handler takes ownership and the object is
    // freed on return, after its message has been logged.
    std::unique_ptr<Exception> owned(e);
    log.printf(1, "no job end mail for job %lld: %s", facts_.id, owned->message.cString());
    return false;
  }
  return send(address);
}

}  // namespace emberd
