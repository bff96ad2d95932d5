// The protocol handler's lines in the statistics files of the log directory.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "daemon/Server.h"
#include "daemon/StatisticsFile.h"
#include "foundation/TimeText.h"

namespace emberd {

void Server::recordConnection() {
  time_t now = time(nullptr);
  const std::string userID = statisticsWord(identity_.userID().cString());
  const time_t connectTime = job_.writing().connectTime();
  std::vector<char> line(userID.size() + 128);
  snprintf(line.data(), line.size(), "%s %-20s %s %10lld\n", timeText(connectTime).cString(),
           userID.c_str(), durationText(now - connectTime).cString(), job_.uploadCounter());
  connectsStatistics.append(line.data());
}

}  // namespace emberd
