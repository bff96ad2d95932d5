// Reads a password from the terminal without echoing it.
#pragma once

#include <string>

namespace emberd::ember {

class PasswordPrompt {
 public:
  /// Shows `prompt` on the terminal and reads one line with echo off. Without a terminal it
  /// reads a line from standard input. Throws ClientError (usage) when there is no input.
  static std::string read(const std::string& prompt);
};

}  // namespace emberd::ember
