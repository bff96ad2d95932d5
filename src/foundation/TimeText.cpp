// Formatting a moment in local time for log and statistics lines.
#include "foundation/TimeText.h"

#include <cstdio>

namespace emberd {

String timeText(time_t moment) {
  tm local{};
  localtime_r(&moment, &local);
  char text[64];
  snprintf(text, sizeof text, "%4d%02d%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return String(text);
}

std::string utcTimeText(time_t moment, const char* format) {
  tm parts{};
  gmtime_r(&moment, &parts);
  char text[64];
  if (std::strftime(text, sizeof text, format, &parts) == 0) return std::string();
  return text;
}

}  // namespace emberd
