#pragma once

#include "foundation/String.h"

namespace emberd {

// The text forms of configuration values and of "key=value" lines.

/// "1", "on", "true" / "0", "off", "false" in any case, blanks and tabs around ignored;
/// anything else throws "invalid boolean".
bool parseBoolean(const char* text);

/// Optional leading spaces, one optional '-', decimal digits to the end; an empty rest gives 0.
/// Anything else, and a number outside the 32-bit range, throws "invalid integer <text>".
int parseInteger(const char* text);

/// Splits one line of a "key=value" file. A line starting with '#' and a blank line give two
/// empty texts. The key ends at a blank, tab, '=' or newline; any run of blanks, tabs and '='
/// separates it from the value, which runs to the newline or the end, less trailing blanks and
/// tabs (a carriage return stays).
void splitConfigLine(const char* line, String& key, String& value);

}  // namespace emberd
