// CommandLine: one client command line split into its command word and arguments.
#pragma once

#include <strings.h>

#include <cstddef>

#include "foundation/Exception.h"

namespace emberd {

/// One client command line split into at most five blank-separated words: the command word
/// and up to four arguments. The arguments are decoded in place by the dispatcher before a
/// handler sees them; `text` is the line as logged (with a masked password for "login" and
/// "changePassword"), which the burn commands search for their option words.
struct CommandLine {
  static constexpr int kMaxWords = 5;
  static constexpr int kMaxWordLength = 1023;

  /// Number of words found, the command word included (0 for an empty or blank line).
  int n = 0;
  char words[kMaxWords][kMaxWordLength + 1] = {};
  const char* text = "";

  /// The number of arguments after the command word.
  int argumentCount() const { return n > 0 ? n - 1 : 0; }
  /// The command word as typed ("" when the line has none).
  const char* command() const { return words[0]; }
  /// Argument `index`, counted from 1; "" when absent.
  const char* argument(int index) const { return index >= 1 && index < n ? words[index] : ""; }
};

/// Throws "error in command" unless the line has exactly `count` arguments.
inline void requireArguments(const CommandLine& command, int count) {
  if (command.argumentCount() != count) throw new Exception("error in command");
}

/// Whether `word` is one of `words`, compared without regard to case as command words are.
template <std::size_t N>
bool isOneOf(const char* word, const char* const (&words)[N]) {
  for (const char* candidate : words) {
    if (strcasecmp(word, candidate) == 0) return true;
  }
  return false;
}

}  // namespace emberd
