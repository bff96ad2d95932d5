// A JSON document as ember reads it from the server's /status.json: a small reader of the
// whole grammar into a tree of values, and typed look-ups that give a default for what is
// missing or null, so that a newer server's added fields change nothing.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace emberd::ember {

class JsonValue {
 public:
  enum class Type { null, boolean, number, string, array, object };

  /// Reads a whole document. Throws ClientError (connection) for text that is not JSON.
  static JsonValue parse(const std::string& text);

  Type type() const { return type_; }
  bool isNull() const { return type_ == Type::null; }
  /// The member `key` of an object; a null value for anything else or a missing key.
  const JsonValue& operator[](const std::string& key) const;
  /// The elements of an array; empty for anything else.
  const std::vector<JsonValue>& elements() const { return elements_; }

  double number(double otherwise = 0) const { return type_ == Type::number ? number_ : otherwise; }
  long long integer(long long otherwise = 0) const {
    return type_ == Type::number ? static_cast<long long>(number_) : otherwise;
  }
  std::string text(const std::string& otherwise = {}) const {
    return type_ == Type::string ? text_ : otherwise;
  }
  bool boolean(bool otherwise = false) const {
    return type_ == Type::boolean ? boolean_ : otherwise;
  }

 private:
  friend class JsonReader;

  Type type_ = Type::null;
  bool boolean_ = false;
  double number_ = 0;
  std::string text_;
  std::vector<JsonValue> elements_;
  std::map<std::string, JsonValue> members_;
};

}  // namespace emberd::ember
