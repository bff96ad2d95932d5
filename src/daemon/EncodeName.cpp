// Encoding file names for the client: UTF-8 where valid, escapes for everything else.
#include "daemon/EncodeName.h"

#include <cstdio>

namespace emberd {

namespace {

bool isContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

/// Reads one code at `text`: a valid two- or three-byte UTF-8 sequence, or a single byte
/// standing for itself. Returns the number of bytes used.
int readCode(const unsigned char* text, unsigned& code) {
  unsigned char lead = text[0];
  if (lead >= 0xC2 && lead <= 0xDF && isContinuation(text[1])) {
    code = ((lead & 0x1Fu) << 6) | (text[1] & 0x3Fu);
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF && isContinuation(text[1]) && isContinuation(text[2]) &&
      !(lead == 0xE0 && text[1] < 0xA0)) {
    code = ((lead & 0x0Fu) << 12) | ((text[1] & 0x3Fu) << 6) | (text[2] & 0x3Fu);
    return 3;
  }
  code = lead;
  return 1;
}

}  // namespace

String encodeName(const char* text) {
  StringBuffer encoded;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  while (*bytes != '\0') {
    unsigned code = 0;
    bytes += readCode(bytes, code);
    if (code >= '!' && code <= '~' && code != '%') {
      encoded.append(static_cast<char>(code));
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, code <= 0xFF ? "%%%02X" : "%%u%04X", code);
      encoded.append(escape);
    }
  }
  return String(encoded);
}

}  // namespace emberd
