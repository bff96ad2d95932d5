// AccountSettings: the table of the settings' keys, their strict reading and their text forms.
#include "daemon/AccountSettings.h"

#include <climits>
#include <string>

#include "foundation/DecimalNumber.h"
#include "foundation/Exception.h"

namespace emberd {

namespace {

/// One key: its name and where its value lives; a flag when `flag` is set, else a number in
/// [smallest, largest].
struct Key {
  const char* name;
  // Each row of the table sets exactly one of the two member pointers and leaves the other null; a
  // non-null flag selects the on/off form, and the range is then unused.
  bool AccountSettings::*flag;
  int AccountSettings::*number;
  int smallest;
  int largest;
};

constexpr int kLargestLimit = INT_MAX;
constexpr int kP0 = AccountSettings::kLowestPriority;
constexpr int kP9 = AccountSettings::kHighestPriority;

// clang-format off
constexpr Key kKeys[] = {
    {"admin", &AccountSettings::admin, nullptr, 0, 0},
    {"priority", nullptr, &AccountSettings::priority, kP0, kP9},
    {"max_priority", nullptr, &AccountSettings::maxPriority, kP0, kP9},
    {"discs_per_day", nullptr, &AccountSettings::discsPerDay, 0, kLargestLimit},
    {"discs_per_month", nullptr, &AccountSettings::discsPerMonth, 0, kLargestLimit},
    {"copies_per_job", nullptr, &AccountSettings::copiesPerJob, 0, kLargestLimit},
    {"mb_per_session", nullptr, &AccountSettings::mbPerSession, 0, kLargestLimit},
    {"notify", &AccountSettings::notify, nullptr, 0, 0},
};
// clang-format on

const Key* findKey(std::string_view name) {
  for (const Key& key : kKeys) {
    if (name == key.name) return &key;
  }
  return nullptr;
}

// Writes the same forms that set accepts, so stored text can be read back. storedText also
// compares values through this text.
std::string valueOf(const AccountSettings& settings, const Key& key) {
  if (key.flag) return settings.*key.flag ? "on" : "off";
  return std::to_string(settings.*key.number);
}

}  // namespace

void AccountSettings::set(std::string_view assignment) {
  // The first '=' splits the word, so "priority=7=8" has the value "7=8".
  const size_t equals = assignment.find('=');
  if (equals == std::string_view::npos) {
    // A string_view need not end in a null byte, so its length is passed as the precision.
    throw new Exception("not KEY=VALUE: %.*s", static_cast<int>(assignment.size()),
                        assignment.data());
  }
  const std::string name(assignment.substr(0, equals));
  const std::string value(assignment.substr(equals + 1));
  const Key* key = findKey(name);
  if (key == nullptr) throw new Exception("unknown key %s", name.c_str());
  if (key->flag) {
    if (value != "on" && value != "off") {
      throw new Exception("bad value %s for %s: on or off", value.c_str(), name.c_str());
    }
    this->*key->flag = value == "on";
    return;
  }
  std::optional<long long> number = parseDecimal(value, key->smallest, key->largest);
  if (!number) {
    throw new Exception("bad value %s for %s: a whole number from %d to %d", value.c_str(),
                        name.c_str(), key->smallest, key->largest);
  }
  // Assigned after the checks, so a refused value leaves the field as it was. The cast loses
  // nothing because both bounds are ints.
  this->*key->number = static_cast<int>(*number);
}

// Words ahead of a bad one are already applied when set throws, so a caller that needs all or
// nothing must fill a separate object, as settingsOfLine does.
void AccountSettings::setAll(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    // The last word has no blank after it, so npos is cut to the text's size and the next start
    // ends the loop. In "admin=on  notify=on" the second blank gives end 9 equal to start 9, and
    // the empty word is skipped.
    const size_t end = std::min(text.find(' ', start), text.size());
    if (end > start) set(text.substr(start, end - start));
    start = end + 1;
  }
}

// Kept apart from set because words are applied one at a time: "max_priority=3 priority=2" passes
// through priority 5 above maximum 3 before it fits.
void AccountSettings::checkConsistent() const {
  if (priority > maxPriority) {
    throw new Exception("priority %d is above max_priority %d", priority, maxPriority);
  }
}

std::string AccountSettings::storedText() const {
  const AccountSettings defaults;
  std::string text;
  for (const Key& key : kKeys) {
    const std::string value = valueOf(*this, key);
    // A key left out reads back as its default. When all are left out the text is empty, and
    // AccountSettingsFile::change then stores no line for the account.
    if (value == valueOf(defaults, key)) continue;
    if (!text.empty()) text += ' ';
    text += std::string(key.name) + "=" + value;
  }
  return text;
}

std::vector<std::pair<std::string, std::string>> AccountSettings::shown() const {
  std::vector<std::pair<std::string, std::string>> keys;
  for (const Key& key : kKeys) keys.emplace_back(key.name, valueOf(*this, key));
  return keys;
}

}  // namespace emberd
