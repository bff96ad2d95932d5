// The administrator mark of accounts, as the job commands read it.
#include "daemon/AdministratorCheck.h"

namespace emberd {

bool isAdministrator(const JobOwner& who) {
  if (!who.loggedIn()) return false;
  // The mark is kept with the accounts' own settings; until they exist, nobody carries it.
  return false;
}

}  // namespace emberd
