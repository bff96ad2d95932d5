// Whether the owner of a request is an administrator of the station, who may act on everybody's
// jobs.
#pragma once

#include "jobs/JobOwner.h"

namespace emberd {

/// Whether `who` logged in with an account that carries the administrator mark. A client
/// without an account never is one.
bool isAdministrator(const JobOwner& who);

}  // namespace emberd
