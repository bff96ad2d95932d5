// Look-ups of users and groups by name and by id in the system's databases.
#pragma once

#include <sys/types.h>

#include "foundation/String.h"

namespace emberd {

// Lookups in the system's user and group databases.

/// The id of the group; throws "unknown group: <name>".
gid_t groupId(const char* name);
/// The name of the group, or the id in decimal when the database has none.
String groupName(gid_t id);
/// The id of the user; throws "unknown user: <name>".
uid_t userId(const char* name);
/// The name of the user, or the id in decimal when the database has none.
String userName(uid_t id);

}  // namespace emberd
