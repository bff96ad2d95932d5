// The binding of the client port while the daemon is still root, with the early log that reports
// its retries.
#pragma once

#include <memory>

#include "net/ServerSocket.h"

namespace emberd {

/// Binds the client port (`portNo`) on `listenAddress`, while the daemon is still root and
/// before its log is open. Should the port be taken, the log is opened at the first failed
/// attempt (standard output with `logToStdout`, as the daemon's own log will be), so that every
/// retry is logged instead of passing in silence. Throws "portNo does not exist", "invalid item
/// in getActiveInt" and the errors of ServerSocket.
std::unique_ptr<ServerSocket> bindClientPort(bool logToStdout);

}  // namespace emberd
