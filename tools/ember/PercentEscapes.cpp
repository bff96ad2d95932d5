// The "%XX" and "%uXXXX" escapes of protocol version 4, encoded and decoded.
#include "PercentEscapes.h"

#include <cstdio>

namespace emberd::ember {
namespace {

bool isContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

/// Reads the character at `at` as UTF-8 where it can; returns its code and length in bytes.
/// A byte that starts no valid sequence stands for itself. Four-byte sequences are reported
/// with length 4 and code 0 (the protocol has no escape for them).
std::pair<unsigned, std::size_t> nextCharacter(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  const std::size_t left = text.size() - at;
  // Leads C0 and C1 are left out because they could only begin overlong forms of ASCII. C3 A9
  // gives (3 << 6) | 0x29 = 0xE9.
  if (lead >= 0xC2 && lead <= 0xDF && left >= 2 && isContinuation(byte(at + 1)))
    return {((lead & 0x1Fu) << 6) | (byte(at + 1) & 0x3Fu), 2};
  // After E0, a second byte below A0 would be an overlong form of a code under 0x800, so it is
  // rejected. E2 82 AC gives 0x20AC.
  if (lead >= 0xE0 && lead <= 0xEF && left >= 3 && isContinuation(byte(at + 1)) &&
      isContinuation(byte(at + 2)) && !(lead == 0xE0 && byte(at + 1) < 0xA0))
    return {((lead & 0x0Fu) << 12) | ((byte(at + 1) & 0x3Fu) << 6) | (byte(at + 2) & 0x3Fu), 3};
  if (lead >= 0xF0 && lead <= 0xF4 && left >= 4 && isContinuation(byte(at + 1)) &&
      isContinuation(byte(at + 2)) && isContinuation(byte(at + 3)))
    return {0, 4};
  return {lead, 1};
}

void appendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Reads `digits` hexadecimal digits at `at`; -1 when they are not all there.
long readHex(const std::string& text, std::size_t at, int digits) {
  if (at + digits > text.size()) return -1;
  long value = 0;
  for (int i = 0; i < digits; ++i) {
    const int digit = hexValue(text[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

std::string encodeArgument(const std::string& text, bool* exact) {
  if (exact) *exact = true;
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto [code, length] = nextCharacter(text, at);
    at += length;
    char escape[8];
    // Tested before the code, which is 0 for these characters and would otherwise come out as
    // "%00".
    if (length == 4) {
      if (exact) *exact = false;
      out += '_';
    } else if (code >= '!' && code <= '~' && code != '%') {
      out += static_cast<char>(code);
    } else if (code <= 0xFF) {
      std::snprintf(escape, sizeof escape, "%%%02X", code);
      out += escape;
    } else {
      // The longest escape, such as "%u20AC", takes six characters and the terminator, which fits
      // the eight bytes.
      std::snprintf(escape, sizeof escape, "%%u%04X", code);
      out += escape;
    }
  }
  return out;
}

std::string decodeName(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '%') {
      out += text[at++];
      continue;
    }
    // 'u' is no hexadecimal digit, so the two forms cannot be confused.
    const bool wide = at + 1 < text.size() && text[at + 1] == 'u';
    const int digits = wide ? 4 : 2;
    const std::size_t digitsAt = at + (wide ? 2 : 1);
    const long code = readHex(text, digitsAt, digits);
    // Takes both -1 and code 0, so "%00" stays as text and puts no NUL into the name. Only the '%'
    // is consumed and reading resumes right after it: "%%41" becomes "%A".
    if (code <= 0) {
      out += text[at++];
      continue;
    }
    appendUtf8(out, static_cast<unsigned>(code));
    at = digitsAt + digits;
  }
  return out;
}

}  // namespace emberd::ember
