// The escapes of protocol version 4: command arguments cannot hold blanks or control
// characters, so the client writes them with "%XX" and "%uXXXX" escapes, and the server sends
// names back in the same form.
#pragma once

#include <string>

namespace emberd::ember {

/// Escapes a UTF-8 text as one command argument. Characters from "!" to "~" other than "%"
/// stay as they are; other characters become "%XX" (codes up to 255) or "%uXXXX"; a byte that
/// does not belong to a valid UTF-8 sequence is written as its own code. Sets `exact` to false
/// when the text holds a character that the protocol cannot carry (beyond U+FFFF).
std::string encodeArgument(const std::string& text, bool* exact = nullptr);

/// Decodes a name the server sent: escapes become UTF-8 characters; an invalid escape is kept
/// as written.
std::string decodeName(const std::string& text);

}  // namespace emberd::ember
