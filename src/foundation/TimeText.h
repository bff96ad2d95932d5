// The text of a moment in local time, as log and statistics lines write it.
#pragma once

#include <ctime>

#include "foundation/String.h"

namespace emberd {

/// A moment in local time as "%4d%02d%02d %02d:%02d:%02d", the form of log and statistics lines.
String timeText(time_t moment);

}  // namespace emberd
