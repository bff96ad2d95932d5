// The protocol handler's lines in the statistics files of the log directory.
#include <cstdio>
#include <ctime>
#include <vector>

#include "daemon/Server.h"
#include "daemon/StatisticsFile.h"
#include "foundation/TimeText.h"

namespace emberd {

void Server::recordConnection() {
  time_t now = time(nullptr);
  const String& userID = identity_.userID();
  const time_t connectTime = job_.writing().connectTime();
  std::vector<char> line(userID.length() + 128);
  snprintf(line.data(), line.size(), "%s %-20s %s %10lld\n", timeText(connectTime).cString(),
           userID.cString(), durationText(now - connectTime).cString(), job_.uploadCounter());
  connectsStatistics.append(line.data());
}

}  // namespace emberd
