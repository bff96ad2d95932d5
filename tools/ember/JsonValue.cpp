/*
 * Turns JSON text into a tree of JsonValue nodes and looks up members in it. parse() makes a
 * reader for one call; document() starts readValue() at the root, which picks a branch by the
 * first character that is not blank, and objects and arrays call back into it for their contents.
 * The reading methods share one cursor, at_, which only moves forward, so each must leave it just
 * behind what it consumed. Errors found on the way throw through fail(), so a caller gets a whole
 * tree or none.
 */
#include "JsonValue.h"

#include <cstdlib>

#include "ClientError.h"

namespace emberd::ember {

/// Recursive descent over the text; nesting is limited so that a hostile document cannot
/// exhaust the stack.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : text_(text) {}

  JsonValue document() {
    JsonValue value = readValue(0);
    skipBlanks();
    // Only blanks may follow the root value: "{} x" fails at byte 3.
    if (at_ != text_.size()) fail("text after the document");
    return value;
  }

 private:
  static constexpr int maxDepth = 64;

  [[noreturn]] void fail(const std::string& what) const {
    throw ClientError(ExitStatus::connection, "the server's status.json is not valid JSON (" +
                                                  what + " at byte " + std::to_string(at_) + ")");
  }
  void skipBlanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
      ++at_;
  }
  // Skips blanks and checks the end, but does not consume the character it returns. Callers may
  // therefore step over it with a plain ++at_.
  char peek() {
    skipBlanks();
    if (at_ >= text_.size()) fail("unexpected end");
    return text_[at_];
  }
  void expect(char c) {
    if (peek() != c) fail(std::string("'") + c + "' expected");
    ++at_;
  }
  // Moves the cursor only on a match, so readValue() can try one literal after another from the
  // same place.
  bool word(const char* literal) {
    const std::string w(literal);
    if (text_.compare(at_, w.size(), w) != 0) return false;
    at_ += w.size();
    return true;
  }

  JsonValue readValue(int depth) {
    // The root has depth 0 and each object or array adds one, so 65 nested arrays are read and a
    // 66th fails.
    if (depth > maxDepth) fail("nesting too deep");
    // A new value is null already, which is why the branch for "null" below has nothing to set.
    JsonValue value;
    const char c = peek();
    if (c == '{') {
      value.type_ = JsonValue::Type::object;
      readObject(value, depth);
    } else if (c == '[') {
      value.type_ = JsonValue::Type::array;
      readArray(value, depth);
    } else if (c == '"') {
      value.type_ = JsonValue::Type::string;
      value.text_ = readString();
    } else if (word("true") || word("false")) {
      value.type_ = JsonValue::Type::boolean;
      // The cursor is already behind the word, so its last two letters tell which one matched:
      // "ue" for true, "se" for false.
      value.boolean_ = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u';
    } else if (word("null")) {
    } else {
      // Whatever matched nothing above is tried as a number, so a stray character is rejected in
      // readNumber().
      value.type_ = JsonValue::Type::number;
      value.number_ = readNumber();
    }
    return value;
  }

  void readObject(JsonValue& value, int depth) {
    expect('{');
    if (peek() == '}') {
      ++at_;
      return;
    }
    for (;;) {
      if (peek() != '"') fail("member name expected");
      std::string key = readString();
      expect(':');
      // A repeated key overwrites the earlier value, so the last one counts.
      value.members_[key] = readValue(depth + 1);
      if (peek() == ',') {
        // After a comma the loop demands another member name, so a comma right before the closing
        // brace is an error.
        ++at_;
        continue;
      }
      expect('}');
      return;
    }
  }

  void readArray(JsonValue& value, int depth) {
    expect('[');
    if (peek() == ']') {
      ++at_;
      return;
    }
    for (;;) {
      value.elements_.push_back(readValue(depth + 1));
      if (peek() == ',') {
        ++at_;
        continue;
      }
      expect(']');
      return;
    }
  }

  double readNumber() {
    const char* start = text_.c_str() + at_;
    char* end = nullptr;
    const double number = std::strtod(start, &end);
    // strtod leaves end at start when it finds no number; without this test the cursor would stay
    // put and a 0 would be stored.
    if (end == start) fail("value expected");
    at_ += static_cast<std::size_t>(end - start);
    return number;
  }

  // Writes a code point as one to four UTF-8 bytes, the lead byte holding the top bits and each
  // further byte six more. 0x20AC falls in the third range and becomes E2 82 AC.
  void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  unsigned readHex4() {
    // Checked once for all four digits, so the loop can index without testing the end. "00e9"
    // gives 0xE9.
    if (at_ + 4 > text_.size()) fail("short \\u escape");
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[at_++];
      code <<= 4;
      if (h >= '0' && h <= '9')
        code |= static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f')
        code |= static_cast<unsigned>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F')
        code |= static_cast<unsigned>(h - 'A' + 10);
      else
        fail("bad \\u escape");
    }
    return code;
  }

  std::string readString() {
    // The caller must have seen the quote with peek(), which also put the cursor on it.
    ++at_;  // the opening quote
    std::string out;
    for (;;) {
      if (at_ >= text_.size()) fail("unterminated string");
      const char c = text_[at_++];
      if (c == '"') return out;
      if (c != '\\') {
        // Bytes outside escapes are copied as they are, so UTF-8 in the document passes through
        // unchanged.
        out += c;
        continue;
      }
      if (at_ >= text_.size()) fail("unterminated string");
      const char e = text_[at_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          unsigned code = readHex4();
          if (code >= 0xD800 && code < 0xDC00 && word("\\u")) {
            const unsigned low = readHex4();
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          appendUtf8(out, code);
          break;
        }
        default: out += e; break;  // \" \\ \/
      }
    }
  }

  const std::string& text_;
  std::size_t at_ = 0;
};

JsonValue JsonValue::parse(const std::string& text) { return JsonReader(text).document(); }

const JsonValue& JsonValue::operator[](const std::string& key) const {
  // One shared null value lives as long as the program, so the returned reference stays valid and
  // look-ups can be chained through absent members down to a default.
  static const JsonValue missing;
  const auto found = members_.find(key);
  return found == members_.end() ? missing : found->second;
}

}  // namespace emberd::ember
