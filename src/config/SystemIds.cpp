// The user and group look-ups of the configuration, through the reentrant database calls.
#include "config/SystemIds.h"

#include <grp.h>
#include <pwd.h>

#include <vector>

#include "foundation/Exception.h"

namespace emberd {

namespace {

// Translates between names and numeric ids of users and groups through the system's databases.
// Each call works on its own entry and buffer, so concurrent calls share no result storage. A name
// that gives no entry throws, while an id that gives none falls back to its decimal text.
constexpr size_t kLookupBuffer = 16384;

}  // namespace

gid_t groupId(const char* name) {
  std::vector<char> buffer(kLookupBuffer);
  struct group entry;
  struct group* found = nullptr;
  // A missing group gives result 0 with a null pointer, and an entry too large for the buffer
  // gives a nonzero result; both throw.
  if (getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    throw new Exception("unknown group: %s", name);
  }
  return found->gr_gid;
}

String groupName(gid_t id) {
  std::vector<char> buffer(kLookupBuffer);
  struct group entry;
  struct group* found = nullptr;
  if (getgrgid_r(id, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return String(&(emptyString + static_cast<long long>(id)));
  }
  return String(found->gr_name);
}

uid_t userId(const char* name) {
  std::vector<char> buffer(kLookupBuffer);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    throw new Exception("unknown user: %s", name);
  }
  return found->pw_uid;
}

String userName(uid_t id) {
  std::vector<char> buffer(kLookupBuffer);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwuid_r(id, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    // Widening keeps a large unsigned id such as 4294967294 positive, where a 32-bit int would
    // print -2.
    return String(&(emptyString + static_cast<long long>(id)));
  }
  return String(found->pw_name);
}

}  // namespace emberd
