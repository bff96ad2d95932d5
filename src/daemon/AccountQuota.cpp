// AccountQuota: the sentences of the quota refusals, and reading an owner's settings and use.
#include "daemon/AccountQuota.h"

#include <atomic>
#include <memory>

#include "daemon/AccountSettingsFile.h"
#include "daemon/HistoryAccountUse.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"

namespace emberd {

namespace {

// Compares the discs and copies a client asks for with its limits and throws when one would be
// passed. The constructor takes a snapshot of settings and use, and the checks and hint lines read
// that snapshot, so an object reflects the moment it was built. Refusals from every object pass
// through one helper, which adds to a process-wide atomic counter.
std::atomic<long long> refusalCount{0};

std::string discs(int count) { return std::to_string(count) + (count == 1 ? " disc" : " discs"); }

/// The settings of `id`; the defaults (no limits) when they cannot be read, which is logged.
AccountSettings settingsOf(const std::string& id) {
  try {
    return accountSettings.read(id);
  } catch (Exception* e) {
    // The exception arrives as a heap pointer, so the handler must take ownership to free it after
    // logging.
    std::unique_ptr<Exception> owned(e);
    log.write(1, emptyString + "quota: " + owned->message);
    return AccountSettings();
  }
}

[[noreturn]] void refuse(const std::string& sentence) {
  ++refusalCount;  // the refusal is logged as the command's error
  // The sentence is passed as an argument, so a percent sign in it would not be taken for a
  // format.
  throw new Exception("%s", sentence.c_str());
}

}  // namespace

AccountQuota::AccountQuota(const JobOwner& owner)
    : settings_(settingsOf(owner.account)), use_(HistoryAccountUse::ofDaemon().of(owner.account)) {}

AccountQuota::AccountQuota(const AccountSettings& settings, const AccountUse::Counts& use)
    : settings_(settings), use_(use) {}

std::vector<std::string> AccountQuota::hintTexts() const {
  return {
      "quota discs_per_day " + std::to_string(settings_.discsPerDay) + " used " +
          std::to_string(use_.discsToday),
      "quota discs_per_month " + std::to_string(settings_.discsPerMonth) + " used " +
          std::to_string(use_.discsThisMonth),
      "quota copies_per_job " + std::to_string(settings_.copiesPerJob),
      "quota mb_per_session " + std::to_string(settings_.mbPerSession),
  };
}

void AccountQuota::checkDiscs(int asked) const {
  const int day = settings_.discsPerDay;
  // The sum is made in long long so that a large request cannot overflow int. With a limit of 10
  // and 9 used, asking 1 gives 10 and passes, while asking 2 gives 11 and is refused.
  if (day > 0 && static_cast<long long>(use_.discsToday) + asked > day) {
    refuse("quota: " + discs(day) + " a day, " + std::to_string(use_.discsToday) + " used today, " +
           std::to_string(asked) + " asked");
  }
  // Reached when the day's limit holds, so a request beyond both limits is answered with the day's
  // sentence.
  const int month = settings_.discsPerMonth;
  if (month > 0 && static_cast<long long>(use_.discsThisMonth) + asked > month) {
    refuse("quota: " + discs(month) + " a month, " + std::to_string(use_.discsThisMonth) +
           " used this month, " + std::to_string(asked) + " asked");
  }
}

void AccountQuota::checkCopies(int asked) const {
  const int most = settings_.copiesPerJob;
  if (most > 0 && asked > most) {
    refuse("quota: " + std::to_string(most) + (most == 1 ? " copy" : " copies") + " a job, " +
           std::to_string(asked) + " asked");
  }
}

void AccountQuota::check(int copies) const {
  // Each copy counts as one disc. The job's own limit comes first, so its sentence wins when both
  // would refuse.
  checkCopies(copies);
  checkDiscs(copies);
}

int AccountQuota::sessionLimitMBOf(const JobOwner& owner) {
  return settingsOf(owner.account).mbPerSession;
}

long long AccountQuota::refusals() { return refusalCount.load(); }

}  // namespace emberd
