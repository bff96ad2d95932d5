#include "net/InputStreamFile.h"

#include <cstdio>

#include "net/BufferedInputStream.h"

namespace emberd {

namespace {

ssize_t readThrough(void* cookie, char* buffer, size_t size) {
  auto* input = static_cast<BufferedInputStream*>(cookie);
  const int wanted = size > 65536 ? 65536 : static_cast<int>(size);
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
