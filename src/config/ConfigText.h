// The text forms of configuration values: flags, numbers and the split of a "key=value" line.
#pragma once

#include "foundation/String.h"

namespace emberd {

// The text forms of configuration values and of "key=value" lines.

/// "1", "on", "true" / "0", "off", "false" in any case, blanks and tabs around ignored;
/// anything else throws "invalid boolean".
bool parseBoolean(const char* text);

// Both number readers leave the number itself to parseDecimal (foundation/DecimalNumber.h);
// they differ only in what they allow around it, as they always have.

/// The value of a registered Integer item: optional leading spaces, then a strict decimal
/// number within the 32-bit range; nothing (or a lone '-') after the spaces gives 0. Anything
/// else throws "invalid integer <text>".
int parseInteger(const char* text);

/// The value of a plain number key: optional leading white space, one optional '+', then a
/// strict decimal number within the 32-bit range; an empty value gives 0. Anything else throws
/// "invalid integer value".
int parseIntegerValue(const char* text);

/// Splits one line of a "key=value" file. A line starting with '#' and a blank line give two
/// empty texts. The key ends at a blank, tab, '=' or newline; any run of blanks, tabs and '='
/// separates it from the value, which runs to the newline or the end, less trailing blanks and
/// tabs (a carriage return stays).
void splitConfigLine(const char* line, String& key, String& value);

}  // namespace emberd
