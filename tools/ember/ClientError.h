// The one error type of the ember client: a message for the user and the exit status that the
// program ends with when the error reaches main.
#pragma once

#include <stdexcept>
#include <string>

namespace emberd::ember {

/// Exit statuses of ember; documented in --help and in README.md.
enum class ExitStatus : int {
  success = 0,     // the job was done
  failed = 1,      // the server started the job on a medium and it failed
  usage = 2,       // the command line was wrong
  connection = 3,  // the server could not be reached, or the connection broke or went astray
  refused = 4,     // the server would not do the job (login, permission, options, queue full...)
  cancelled = 5,   // cancelled with Ctrl-C, or no medium was inserted in time
};

class ClientError : public std::runtime_error {
 public:
  ClientError(ExitStatus status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  ExitStatus status() const { return status_; }

 private:
  ExitStatus status_;
};

}  // namespace emberd::ember
