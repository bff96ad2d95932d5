// Fuzzes the accounts file: the input is the file's content, damaged or hand-edited as it may
// be, and every operation of Accounts reads and rewrites it. The first account's ID is looked
// up, its password changed, the account disabled, removed, and a new account appended; each
// step must do exactly what it says to the accounts the listing shows, and nothing to the
// others.
//
// Input: byte 0 picks the operation; the rest is the accounts file.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "config/Config.h"
#include "daemon/Accounts.h"

namespace emberd {
namespace {

constexpr int kOperations = 4;

using Entries = std::vector<Accounts::Entry>;

const std::string& accountsFile() {
  static const std::string path = [] {
    std::string made = fuzz::scratchDirectory() + "/accounts";
    replaceText(config.accountsFile, made.c_str());
    return made;
  }();
  return path;
}

int countOf(const Entries& entries, const std::string& id) {
  int count = 0;
  for (const Accounts::Entry& entry : entries) count += entry.id == id ? 1 : 0;
  return count;
}

/// The entries other than those of `id`, in their order.
Entries othersThan(const Entries& entries, const std::string& id) {
  Entries others;
  for (const Accounts::Entry& entry : entries) {
    if (entry.id != id) others.push_back(entry);
  }
  return others;
}

bool sameEntries(const Entries& a, const Entries& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id || a[i].hash != b[i].hash || a[i].email != b[i].email) return false;
  }
  return true;
}

struct Stored {
  std::string hash;
  std::string email;
};

Stored lookUp(const std::string& id) {
  char hash[1024];
  char email[1024];
  accounts.getByID(id.c_str(), hash, email, sizeof hash);
  return Stored{hash, email};
}

void operate(int which, const Entries& before) {
  const std::string id = before.empty() ? "nobody" : before.front().id;
  const Entries others = othersThan(before, id);
  switch (which) {
    case 0: {
      const bool changed = accounts.changePassword(id.c_str(), "fuzz-hash");
      if (changed != !before.empty()) abort();
      if (changed && lookUp(id).hash != "fuzz-hash") abort();
      break;
    }
    case 1: {
      if (accounts.disable(id.c_str()) != !before.empty()) abort();
      if (!before.empty() && !Accounts::isDisabled(lookUp(id).hash.c_str())) abort();
      break;
    }
    case 2: {
      if (accounts.remove(id.c_str()) != !before.empty()) abort();
      if (!sameEntries(accounts.list(), others)) abort();
      return;
    }
    default: {
      const std::string fresh = "fresh" + std::to_string(before.size());
      fuzz::tolerateRefusal([&] {
        const bool known = countOf(before, fresh) > 0;
        accounts.add(fresh.c_str(), "added-hash", "fresh@example.org");
        if (known) abort();  // an ID in use must be refused
        const Stored stored = lookUp(fresh);
        if (stored.hash != "added-hash" || stored.email != "fresh@example.org") abort();
      });
      Entries after = accounts.list();
      if (after.size() < before.size()) abort();
      return;
    }
  }
  const Entries after = accounts.list();
  if (countOf(after, id) != countOf(before, id)) abort();
  if (!sameEntries(othersThan(after, id), others)) abort();
}

}  // namespace
}  // namespace emberd

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emberd;
  if (size < 1) return 0;
  fuzz::writeFile(accountsFile(), data + 1, size - 1);
  fuzz::tolerateRefusal([&] {
    const Entries before = accounts.list();
    for (const Accounts::Entry& entry : before) {
      if (entry.id.empty() || entry.hash.empty() || entry.email.empty()) abort();
    }
    operate(data[0] % kOperations, before);
  });
  return 0;
}
