// The text helpers of the simulated tools.
#include "SimText.h"

#include <cctype>
#include <charconv>
#include <cstdio>

namespace emberd {

// substr clamps its count to what the text holds, so a text shorter than the prefix simply
// compares unequal and needs no length check.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  // The length test must come first: the sizes are unsigned, so for a longer suffix the
  // subtraction would wrap and substr would throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

// A path ending in a slash gives an empty name.
std::string baseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string directoryName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::optional<long long> parseInteger(std::string_view text) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Comparing end with the end of the text refuses trailing characters, so "12k" gives nullopt,
  // not 12.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::vector<std::string> splitQuoted(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      // A quote starts a word even when nothing follows inside it, so "" yields an empty word.
      inWord = true;
    } else if (!quoted && std::isspace(static_cast<unsigned char>(c))) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  // Stores the word that runs to the end of the line, also after an unclosed quote.
  if (inWord) words.push_back(word);
  return words;
}

std::string msfText(long frames) {
  char text[32];
  // For example, 5000 frames give 01:06:50: 5000 / 4500 is 1, 66 % 60 is 6 and 5000 % 75 is 50.
  std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", frames / (75 * 60), frames / 75 % 60,
                frames % 75);
  return text;
}

// "300s" becomes 300 * 2048 = 614400. A unit letter alone leaves an empty text, which parseInteger
// refuses.
std::optional<long long> parseSize(std::string_view text) {
  if (text.empty()) return std::nullopt;
  long long unit = 1;
  switch (text.back()) {
    case 's': unit = 2048; break;
    case 'k':
    case 'K': unit = 1024; break;
    case 'm':
    case 'M': unit = 1024 * 1024; break;
    default: break;
  }
  if (unit != 1) text.remove_suffix(1);
  auto value = parseInteger(text);
  if (!value || *value < 0) return std::nullopt;
  return *value * unit;
}

}  // namespace emberd
