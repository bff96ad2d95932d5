// The encoding of file names sent to the client, the reverse of the decoding of command arguments.
#pragma once

#include "foundation/String.h"

namespace emberd {

/// The form in which file names are sent to the client, the reverse of the percent decoding
/// of command arguments: the text is read as UTF-8 where it is valid (two- and three-byte
/// sequences, overlong three-byte forms excluded), every other byte standing for itself;
/// codes "!" to "~" except "%" stay as they are, other codes up to 255 become "%XX" and
/// larger ones "%uXXXX" (upper-case hexadecimal).
String encodeName(const char* text);

}  // namespace emberd
