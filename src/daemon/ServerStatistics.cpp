// The protocol handler's lines in the statistics files of the log directory.
#include <cstdio>
#include <ctime>
#include <vector>

#include "daemon/Server.h"
#include "daemon/StatisticsFile.h"
#include "daemon/TimeText.h"

namespace emberd {

void Server::recordConnection() {
  time_t now = time(nullptr);
  std::vector<char> line(userID.length() + 128);
  snprintf(line.data(), line.size(), "%s %-20s %s %10lld\n", timeText(connectTime).cString(),
           userID.cString(), durationText(now - connectTime).cString(), uploadCounter);
  connectsStatistics.append(line.data());
}

}  // namespace emberd
