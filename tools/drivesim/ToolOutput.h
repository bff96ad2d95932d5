// Line output of the simulated tools: every line is flushed at once, because the daemon reads
// the lines as they come and may stop a tool at a given line.
#pragma once

#include <string>

namespace emberd {

// printf-style line to standard output, flushed.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Sleeps `seconds` (fractions allowed); 0 or less returns at once.
void pause(double seconds);

}  // namespace emberd
