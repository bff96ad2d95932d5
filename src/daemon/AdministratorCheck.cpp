// The administrator mark of accounts, as the job commands read it.
#include "daemon/AdministratorCheck.h"

#include "daemon/AccountSettingsFile.h"

namespace emberd {

bool isAdministrator(const JobOwner& who) {
  if (!who.loggedIn()) return false;
  // The mark is the account's "admin" setting, read afresh so that emberd-admin's change
  // counts at once.
  return isAdministrator(who.account);
}

}  // namespace emberd
