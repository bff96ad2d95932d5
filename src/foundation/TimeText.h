// The texts of a moment: in local time, as log and statistics lines write it, and in UTC, as
// documents for programs and mails write it.
#pragma once

#include <ctime>
#include <string>

#include "foundation/String.h"

namespace emberd {

/// A moment in local time as "%4d%02d%02d %02d:%02d:%02d", the form of log and statistics lines.
String timeText(time_t moment);

/// A moment in UTC in strftime's `format`; ISO 8601 ("2026-12-21T10:11:12Z") without one.
std::string utcTimeText(time_t moment, const char* format = "%Y-%m-%dT%H:%M:%SZ");

}  // namespace emberd
