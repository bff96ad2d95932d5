// Reading flags and numbers of the configuration file and splitting its "key=value" lines.
#include "config/ConfigText.h"

#include <strings.h>

#include <cctype>
#include <climits>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/DecimalNumber.h"
#include "foundation/Exception.h"

namespace emberd {

namespace {

bool isBlankOrTab(char ch) { return ch == ' ' || ch == '\t'; }

}  // namespace

bool parseBoolean(const char* text) {
  std::string word(text);
  size_t first = 0;
  while (first < word.size() && isBlankOrTab(word[first])) ++first;
  size_t end = word.size();
  while (end > first && isBlankOrTab(word[end - 1])) --end;
  word = word.substr(first, end - first);
  for (const char* yes : {"1", "on", "true"}) {
    // Compares the whole word, so "tru" or an empty text matches neither list and reaches the
    // throw.
    if (strcasecmp(word.c_str(), yes) == 0) return true;
  }
  for (const char* no : {"0", "off", "false"}) {
    if (strcasecmp(word.c_str(), no) == 0) return false;
  }
  throw new Exception("invalid boolean");
}

int parseInteger(const char* text) {
  std::string_view rest(text);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  // Kept from the first readers of these items: an empty number, or a lone '-', is 0.
  if (rest.empty() || rest == "-") return 0;
  std::optional<long long> number = parseDecimal(rest, INT_MIN, INT_MAX);
  if (!number) throw new Exception("invalid integer <%s>", text);
  return static_cast<int>(*number);
}

int parseIntegerValue(const char* text) {
  std::string_view rest(text);
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) {
    rest.remove_prefix(1);
  }
  if (rest.empty()) return 0;
  // Kept from the first readers of these keys, so that files written for them still read.
  if (rest.size() > 1 && rest.front() == '+' && rest[1] != '-') rest.remove_prefix(1);
  std::optional<long long> number = parseDecimal(rest, INT_MIN, INT_MAX);
  if (!number) throw new Exception("invalid integer value");
  return static_cast<int>(*number);
}

// For example, "portNo = 80 " gives "portNo" and "80"; blanks inside a value are kept.
void splitConfigLine(const char* line, String& key, String& value) {
  key.assign("");
  value.assign("");
  if (*line == '#') return;
  const char* next = line;
  while (isBlankOrTab(*next)) ++next;
  const char* keyStart = next;
  while (*next != '\0' && *next != '\n' && !isBlankOrTab(*next) && *next != '=') ++next;
  std::string keyText(keyStart, next);
  while (isBlankOrTab(*next) || *next == '=') ++next;
  const char* valueStart = next;
  while (*next != '\0' && *next != '\n') ++next;
  const char* valueEnd = next;
  while (valueEnd > valueStart && isBlankOrTab(valueEnd[-1])) --valueEnd;
  key.assign(keyText.c_str());
  value.assign(std::string(valueStart, valueEnd).c_str());
}

}  // namespace emberd
