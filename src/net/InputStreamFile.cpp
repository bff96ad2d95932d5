#include "net/InputStreamFile.h"

#include <cstdio>

#include "net/BufferedInputStream.h"

namespace emberd {

namespace {

ssize_t readThrough(void* cookie, char* buffer, size_t size) {
  auto* input = static_cast<BufferedInputStream*>(cookie);
  // Bounded only to fit an int; an upload's pieces (128 KB) pass whole.
  const int wanted = size > (1 << 20) ? (1 << 20) : static_cast<int>(size);
  return input->read(buffer, wanted);
}

}  // namespace

FileHandle openInputStreamFile(BufferedInputStream& input) {
  cookie_io_functions_t functions{};
  functions.read = readThrough;
  FileHandle file(fopencookie(&input, "r", functions));
  // Unbuffered, so that the stream never holds bytes that the next command line needs.
  if (file) setvbuf(file.get(), nullptr, _IONBF, 0);
  return file;
}

}  // namespace emberd
