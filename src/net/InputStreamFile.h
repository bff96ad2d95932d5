#pragma once

#include "foundation/FileHandle.h"

namespace emberd {

class BufferedInputStream;

/// A read-only C stream that reads through `input`, for code that takes upload data as a
/// FILE* (the sessions). It keeps no buffer of its own: every fread takes its bytes from
/// `input`, so lines and data read before and after stay in order. `input` must outlive the
/// stream. Empty when the stream cannot be made.
FileHandle openInputStreamFile(BufferedInputStream& input);

}  // namespace emberd
