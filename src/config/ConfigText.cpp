/*
 * Turns configuration text into typed values and cuts lines into key and value. The functions are
 * independent of one another and keep no state. The two parsers report bad input by throwing a
 * pointer to a heap Exception, while splitConfigLine reports a line with nothing in it through
 * empty texts.
 */
#include "config/ConfigText.h"

#include <strings.h>

#include <climits>
#include <string>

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
  const char* next = text;
  while (*next == ' ') ++next;
  bool negative = *next == '-';
  if (negative) ++next;
  long long magnitude = 0;
  for (; *next != '\0'; ++next) {
    if (*next < '0' || *next > '9') throw new Exception("invalid integer <%s>", text);
    magnitude = magnitude * 10 + (*next - '0');
    // Checked at each digit, so a long run of digits cannot overflow the sum. The bound is one
    // above INT_MAX to let -2147483648 through.
    if (magnitude > static_cast<long long>(INT_MAX) + 1) {
      throw new Exception("invalid integer <%s>", text);
    }
  }
  long long number = negative ? -magnitude : magnitude;
  // Catches 2147483648 without a minus sign, which passes the check in the loop.
  if (number > INT_MAX) throw new Exception("invalid integer <%s>", text);
  return static_cast<int>(number);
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
