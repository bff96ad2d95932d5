// AcceptLanguage: reading the header's words into entries and keeping them ordered by quality.
#include "web/AcceptLanguage.h"

#include <cstring>

#include "config/Config.h"
#include "foundation/FilePath.h"
#include "foundation/Log.h"

namespace emberd {

namespace {
constexpr const char* kTopic = "AcceptLanguage";

bool isLower(char ch) { return ch >= 'a' && ch <= 'z'; }
bool isUpper(char ch) { return ch >= 'A' && ch <= 'Z'; }
bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }
// Only 'A' to 'Z' land in 'a' to 'z': '*' (42) becomes 74, 'J', which the caller's isLower check
// then rejects. The unsigned cast leaves bytes above 127 unchanged.
char toLower(char ch) {
  return static_cast<unsigned char>(ch) <= 96 ? static_cast<char>(ch + 32) : ch;
}
char toUpper(char ch) {
  return static_cast<unsigned char>(ch) > 90 ? static_cast<char>(ch - 32) : ch;
}

/// The quality of ";q=..." at `rest` (100 when absent): q=0.8 is 80, q=0.85 85, q=0 0.
int parseQuality(const char* rest) {
  if (std::strncmp(rest, ";q=", 3) != 0) return 100;
  rest += 3;
  bool skippedZero = false;
  // Zeros are skipped so that "0.8" and ".8" read alike; a value such as "1" matches neither
  // branch below and keeps 100.
  while (*rest == '0') {
    ++rest;
    skippedZero = true;
  }
  int quality = 100;
  if (rest[0] == '.' && isDigit(rest[1])) {
    // At most two decimals count: for "0.857" the 8 gives 80, the 5 makes it 85 and the 7 is
    // ignored.
    quality = 10 * (rest[1] - '0');
    if (isDigit(rest[2])) quality += rest[2] - '0';
  } else if (skippedZero) {
    quality = 0;
  }
  return quality;
}
}  // namespace

String AcceptLanguage::Entry::suffix() const {
  String& text = emptyString + language[0] + language[1];
  if (hasCountry()) text + '_' + country[0] + country[1];
  return String(&text);
}

AcceptLanguage::AcceptLanguage() { log.debug(kTopic, "()"); }

AcceptLanguage::AcceptLanguage(const AcceptLanguage& other)
    : count(other.count), language(other.language), country(other.country) {
  std::memcpy(entries, other.entries, sizeof entries);
  log.debug(kTopic, "()");
}

AcceptLanguage::~AcceptLanguage() { log.debug(kTopic, "~() count = %d", count); }

void AcceptLanguage::add(const char* word) {
  // A full list drops even a word of higher quality. This check also keeps the shift in insert()
  // within the array.
  if (count >= kMaxEntries) return;
  size_t length = std::strlen(word);
  if (length < 2) return;
  Entry entry{};
  entry.language[0] = toLower(word[0]);
  entry.language[1] = toLower(word[1]);
  if (!isLower(entry.language[0]) || !isLower(entry.language[1])) return;
  const char* rest = word + 2;
  if (length >= 5 && (word[2] == '-' || word[2] == '_')) {
    entry.country[0] = toUpper(word[3]);
    entry.country[1] = toUpper(word[4]);
    // A country part that is not two letters discards the whole word, so "es-419" does not leave a
    // plain "es" entry.
    if (!isUpper(entry.country[0]) || !isUpper(entry.country[1])) return;
    rest = word + 5;
  } else {
    entry.country[0] = entry.country[1] = ' ';
  }
  entry.quality = parseQuality(rest);
  insert(entry);
  log.debug(kTopic, "%c%c%c%c %d", entry.language[0], entry.language[1], entry.country[0],
            entry.country[1], entry.quality);
}

// Needs a free slot, which add() checks. Equal qualities keep their order of arrival: with 100,
// 80, 50 a new 80 goes to index 2 and the 50 moves to index 3.
void AcceptLanguage::insert(const Entry& entry) {
  int place = 0;
  while (place < count && entries[place].quality >= entry.quality) ++place;
  for (int i = count; i > place; --i) entries[i] = entries[i - 1];
  entries[place] = entry;
  ++count;
}

const String& AcceptLanguage::chooseLanguage() {
  // Only a successful choice is kept: entries added later do not change it, while an empty result
  // makes the next call search again.
  if (language.length() > 0) return language;
  const char* configDir = config.configDir ? config.configDir->cString() : "";
  for (int i = 0; i < count; ++i) {
    const Entry& entry = entries[i];
    String properties = String(
        &(emptyString + configDir + "/Kindler/i18n/Messages_" + entry.suffix() + ".properties"));
    // The match is on the full suffix, so an entry with a country does not fall back to the file
    // of its language alone.
    if (!pathExists(properties.cString())) continue;
    language = String(&(emptyString + entry.language[0] + entry.language[1]));
    if (entry.hasCountry()) country = String(&(emptyString + entry.country[0] + entry.country[1]));
    break;
  }
  return language;
}

}  // namespace emberd
