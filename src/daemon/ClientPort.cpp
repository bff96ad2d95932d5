// Binding the client port, the log opened at the first failed attempt.
#include "daemon/ClientPort.h"

#include <sys/stat.h>

#include "config/Config.h"
#include "foundation/Log.h"

namespace emberd {

namespace {

/// Opens the log as the daemon opens it after dropping root: with the file creation mask it
/// sets then, and owned by the service user (the file may be new).
void openLogEarly(bool logToStdout) {
  mode_t previous = umask(077);
  log.open(logToStdout);
  umask(previous);
  config.chownLogFiles();
}

}  // namespace

std::unique_ptr<ServerSocket> bindClientPort(bool logToStdout) {
  int port = config.getActiveInt(key::portNo) & 0xFFFF;
  auto openLogOnce = [logToStdout](int attempt) {
    if (attempt == 1) openLogEarly(logToStdout);
  };
  return std::make_unique<ServerSocket>(port, ServerSocket::kBindAttempts, openLogOnce,
                                        config.listenIPv4);
}

}  // namespace emberd
