// A read-only C stream (FILE*) that reads through a connection's BufferedInputStream, for the
// sessions' upload code.
#pragma once

#include <cstddef>
#include <cstdio>

#include "foundation/FileHandle.h"

namespace emberd {

class BufferedInputStream;

/// A read-only C stream that reads through `input`, for code that takes upload data as a
/// FILE* (the sessions). It keeps no buffer of its own: every fread takes its bytes from
/// `input`, so lines and data read before and after stay in order. `input` must outlive the
/// stream. Empty when the stream cannot be made.
FileHandle openInputStreamFile(BufferedInputStream& input);

/// Reads up to `n` bytes of `file` as fread does: fewer only at the end of input or on an
/// error. A stream of openInputStreamFile is read straight from its input, in reads as large
/// as `buffer` allows; fread on it would take its bytes one at a time (the C library reads an
/// unbuffered stream of this kind byte by byte). Any other stream goes through fread.
size_t readInputStreamFile(FILE* file, void* buffer, size_t n);

}  // namespace emberd
