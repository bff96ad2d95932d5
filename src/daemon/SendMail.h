// Sending a mail through the system's mail program, without a shell.
#pragma once

#include <string>

namespace emberd {

/// Sends `body` with `subject` to `address` through the system's "mail" program. The program
/// runs without a shell, so the subject and the address are one argument each, and gets the
/// body on its standard input. Logs the program's result at level 3 and returns true when it
/// took the whole body and ended with status 0; throws when it cannot be started.
bool sendMail(const char* subject, const char* address, const std::string& body);

}  // namespace emberd
