// Running the mail program with the subject and address as arguments and the body on its input.
#include "daemon/SendMail.h"

#include <cerrno>

#include "foundation/FilePath.h"
#include "foundation/Log.h"
#include "writing/Process.h"

namespace emberd {

namespace {

/// Feeds `body` to the tool's standard input; false when the tool stops reading early.
bool writeAll(Process& process, const std::string& body) {
  size_t sent = 0;
  while (sent < body.size()) {
    ssize_t n = process.writeStdin(body.data() + sent, body.size() - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      // Not a failure: `sent` is unchanged, so the same rest is offered again after the wait.
      process.waitIO();
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

bool sendMail(const char* subject, const char* address, const std::string& body) {
  Process mail(searchPath("mail"));
  mail.addArg("-s");
  mail.addArg("%s", subject);
  mail.addArg("%s", address);
  mail.logArgs();
  mail.start(nullptr, false);
  const bool written = writeAll(mail, body);
  // Must precede the reading loop: mail reads its body until end of input, so both sides could
  // otherwise wait forever.
  mail.closeStdin();
  while (mail.nextLine(0) != nullptr) {
  }
  const int result = mail.getResult();
  log.printf(3, "mail to %s: result %d", address, result);
  return result == 0 && written;
}

}  // namespace emberd
