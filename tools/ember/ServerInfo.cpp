// ServerInfo: taking the greeting's INFO and HINT lines into what it tells about the server.
#include "ServerInfo.h"

#include <cstdlib>

namespace emberd::ember {
namespace {

/// The number after `word` and a blank in `text`, when `text` begins with them.
bool numberAfter(const std::string& text, const std::string& word, int& value) {
  // The blank must follow the word, so a longer word with the same beginning does not match;
  // `value` is then left alone.
  if (text.rfind(word + " ", 0) != 0) return false;
  value = std::atoi(text.c_str() + word.size() + 1);
  return true;
}

}  // namespace

void ServerInfo::take(const std::string& kind, const std::string& text) {
  if (kind == "INFO") {
    // The first INFO line is taken as product and version whatever it says; only later ones can
    // name the writer.
    if (product.empty()) {
      const auto blank = text.find(' ');
      product = text.substr(0, blank);
      version = blank == std::string::npos ? "" : text.substr(blank + 1);
    } else if (writer.empty() && text.rfind("using ", 0) == 0) {
      writer = text.substr(6);
      // The size check keeps a lone quote from counting as both opening and closing.
      if (writer.size() >= 2 && writer.front() == '"' && writer.back() == '"')
        writer = writer.substr(1, writer.size() - 2);
    } else {
      greeting.push_back(text);
    }
    return;
  }
  if (kind != "HINT") return;
  if (numberAfter(text, "defaultSpeed", defaultSpeed) || numberAfter(text, "maxSpeed", maxSpeed) ||
      numberAfter(text, "maxCopies", maxCopies))
    return;
  features.insert(text);
}

}  // namespace emberd::ember
