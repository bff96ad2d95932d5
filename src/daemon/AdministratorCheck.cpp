// The administrator mark of accounts, as the job commands read it.
#include "daemon/AdministratorCheck.h"

#include "daemon/AccountSettingsFile.h"

namespace emberd {

bool isAdministrator(const JobOwner& who) {
  // The mark is kept with the account's settings; anonymous use never carries it.
  return who.loggedIn() && isAdministrator(who.account);
}

}  // namespace emberd
