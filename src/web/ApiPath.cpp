// ApiPath: percent-decoding, and the checks that keep a file's path inside its session.
#include "web/ApiPath.h"

namespace emberd {

namespace {
// Turns the encoded path text of a URI into names the API can use. segments() only splits,
// returning views into the caller's text, which must outlive them; filePath() splits first and
// then decodes each piece with decode(), so its checks see the final characters. A failure in one
// piece gives nullopt for the whole path, never a partial one.
int hexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<std::string> ApiPath::decode(std::string_view encoded) {
  std::string text;
  text.reserve(encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) {
    char ch = encoded[i];
    if (ch == '%') {
      // Both digits must be there: "%4" has size 2, and 0 + 2 >= 2 refuses it, while "%41" with
      // size 3 passes.
      if (i + 2 >= encoded.size()) return std::nullopt;
      const int high = hexValue(encoded[i + 1]);
      const int low = hexValue(encoded[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      ch = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (ch == '\0') return std::nullopt;
    text += ch;
  }
  return text;
}

std::vector<std::string_view> ApiPath::segments(std::string_view path) {
  std::vector<std::string_view> parts;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // "/" has no segments, but "a/" gives "a" and an empty one.
  if (path.empty()) return parts;
  for (;;) {
    const size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::optional<std::string> ApiPath::filePath(std::string_view encoded) {
  // Split here, not by segments(): a leading "/" is an empty segment too.
  std::vector<std::string_view> parts;
  for (std::string_view rest = encoded;;) {
    const size_t slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string path;
  for (std::string_view segment : parts) {
    std::optional<std::string> name = decode(segment);
    // Tested after decoding, so "%2e%2e" is refused as ".." and "a%2Fb" for its slash. The empty
    // name catches "/a", "a//b" and "a/".
    if (!name || name->empty() || *name == "." || *name == ".." ||
        name->find('/') != std::string::npos) {
      return std::nullopt;
    }
    if (!path.empty()) path += '/';
    path += *name;
  }
  if (path.empty()) return std::nullopt;
  return path;
}

}  // namespace emberd
