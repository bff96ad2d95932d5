// Names of the per-run tool output files of a connection.
#include <cstdio>
#include <ctime>

#include "config/Config.h"
#include "daemon/Server.h"

namespace emberd {

String* Server::nextRunLogName() {
  ++runCounter;
  struct tm local {};
  localtime_r(&connectTime, &local);
  char name[64];
  snprintf(name, sizeof name, "%4d%02d%02d%02d%02d%02d.%03d", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, runCounter);
  const char* logDir = config.logDir ? config.logDir->cString() : ".";
  return &(emptyString + logDir + "/" + userID + "/" + name);
}

}  // namespace emberd
