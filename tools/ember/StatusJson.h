// The server's /status.json as ember reads it: parsed with nlohmann::json and read through
// look-ups that give a default for what is missing, null or of another type, so that a newer
// server's added or changed fields change nothing and an odd document never throws.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace emberd::ember {

class StatusJson {
 public:
  /// Reads a whole document. Throws ClientError (connection) for text that is not JSON or
  /// nests deeper than a status document ever does.
  static nlohmann::json parse(const std::string& text);

  /// The member `key` of an object; null for anything else or a missing key.
  static const nlohmann::json& member(const nlohmann::json& value, const std::string& key);
  /// The member `key` when it is an array, else an empty array: for loops over elements.
  static const nlohmann::json& elements(const nlohmann::json& value, const std::string& key);

  static std::string text(const nlohmann::json& value, const std::string& key,
                          const std::string& otherwise = {});
  static double number(const nlohmann::json& value, const std::string& key, double otherwise = 0);
  static long long integer(const nlohmann::json& value, const std::string& key,
                           long long otherwise = 0);
};

}  // namespace emberd::ember
