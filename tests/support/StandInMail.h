// A stand-in for the "mail" program that the daemon runs to send its error mail: a script
// that records its arguments and its message in its own directory instead of sending them.
#pragma once

#include <filesystem>

namespace emberd::test_support {

enum class MailRecording {
  /// The arguments go to "args" and the message to "body", replacing the last ones; the
  /// script fails while a file "fail" exists beside it.
  lastMessage,
  /// Every message gets the next number N, counted from 0: "argsN" and "bodyN".
  everyMessage,
};

/// Writes the executable stand-in `directory`/mail (creating the directory); put the
/// directory first on PATH (SearchPathPrefix) where it shall be found.
void writeStandInMail(const std::filesystem::path& directory, MailRecording recording);

}  // namespace emberd::test_support
