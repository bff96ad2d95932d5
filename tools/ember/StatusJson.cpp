// Reading the server's /status.json with defaults for whatever is missing or of another type.
#include "StatusJson.h"

#include "ClientError.h"

namespace emberd::ember {
namespace {

using nlohmann::json;

constexpr int maxDepth = 64;

// Marked noreturn because parse() ends its handlers with this call and returns nothing after it.
[[noreturn]] void refuse(const std::string& what) {
  throw ClientError(ExitStatus::connection,
                    "the server's status.json is not valid JSON (" + what + ")");
}

/// The library's description without its "[json.exception.parse_error.101] parse error at
/// line 1, column 2: " lead, which says nothing a user of ember can act on.
std::string description(const std::string& what) {
  std::string text = what;
  // The bracketed lead goes first, since "parse error" stands at the start only once it is gone.
  // The npos tests matter: npos + 2 wraps to 1 and would erase a character.
  if (text.rfind("[json.exception.", 0) == 0 && text.find("] ") != std::string::npos)
    text.erase(0, text.find("] ") + 2);
  if (text.rfind("parse error", 0) == 0 && text.find(": ") != std::string::npos)
    text.erase(0, text.find(": ") + 2);
  return text;
}

}  // namespace

json StatusJson::parse(const std::string& text) {
  // A status document is a few levels deep; a deeper one is refused rather than built.
  const json::parser_callback_t boundDepth = [](int depth, json::parse_event_t event, json&) {
    // Only events that begin a value are measured; keys and closing brackets add no depth.
    const bool value = event == json::parse_event_t::value ||
                       event == json::parse_event_t::object_start ||
                       event == json::parse_event_t::array_start;
    // Throws ClientError, which passes the handlers below because they catch only the library's
    // exceptions.
    if (value && depth > maxDepth) refuse("nesting too deep");
    return true;
  };
  try {
    // parse_error derives from json::exception, so its handler has to come first; it alone has the
    // byte position.
    return json::parse(text, boundDepth);
  } catch (const json::parse_error& error) {
    refuse(description(error.what()) + " at byte " + std::to_string(error.byte));
  } catch (const json::exception& error) {  // a number out of range
    refuse(description(error.what()));
  }
}

const json& StatusJson::member(const json& value, const std::string& key) {
  // Static, so that the returned reference stays valid; a default-made json is null.
  static const json missing;
  if (!value.is_object()) return missing;
  const auto found = value.find(key);
  return found == value.end() ? missing : *found;
}

const json& StatusJson::elements(const json& value, const std::string& key) {
  static const json none = json::array();
  const json& found = member(value, key);
  return found.is_array() ? found : none;
}

std::string StatusJson::text(const json& value, const std::string& key,
                             const std::string& otherwise) {
  const json& found = member(value, key);
  return found.is_string() ? found.get<std::string>() : otherwise;
}

double StatusJson::number(const json& value, const std::string& key, double otherwise) {
  const json& found = member(value, key);
  return found.is_number() ? found.get<double>() : otherwise;
}

long long StatusJson::integer(const json& value, const std::string& key, long long otherwise) {
  const json& found = member(value, key);
  // Integers are read directly because a double is exact only up to 2^53. Fractions are cut: 2.9
  // gives 2.
  if (found.is_number_integer()) return found.get<long long>();
  return found.is_number() ? static_cast<long long>(found.get<double>()) : otherwise;
}

}  // namespace emberd::ember
