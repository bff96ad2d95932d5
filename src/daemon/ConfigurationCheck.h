#pragma once

#include <cstdio>
#include <string>

namespace emberd {

/// Emberd --check-config: reads the configuration file as the daemon would (EmberdConfig, else
/// /etc/Emberd/config), runs the checks that make sense before a start, and prints every
/// problem with its advice on `errors`, or that the configuration is fine on `output`. Returns
/// the exit status: 0 without problems, 1 with any.
int checkConfiguration(FILE* output, FILE* errors);

/// A hint of the status page (HTML, shell commands between square brackets) as plain text:
/// the list items on lines of their own, the commands without their brackets.
std::string plainHint(const char* html);

}  // namespace emberd
