// The C streams over BufferedInputStreams, made with fopencookie, and the table that lets a read
// pass them by.
#include "net/InputStreamFile.h"

#include <cstdio>
#include <iterator>
#include <mutex>
#include <unordered_map>

#include "net/BufferedInputStream.h"

namespace emberd {

namespace {

// The streams openInputStreamFile made, with the input each reads through, so that
// readInputStreamFile can pass them by.
std::mutex streamsMutex;
std::unordered_map<FILE*, BufferedInputStream*> streams;

ssize_t readThrough(void* cookie, char* buffer, size_t size) {
  auto* input = static_cast<BufferedInputStream*>(cookie);
  const int wanted = size > 65536 ? 65536 : static_cast<int>(size);
  return input->read(buffer, wanted);
}

// Searches by value because the callback gets the input, not the FILE*. It runs before fclose
// frees the stream, so a reused address finds no stale entry.
int forget(void* cookie) {
  std::lock_guard<std::mutex> guard(streamsMutex);
  for (auto entry = streams.begin(); entry != streams.end();) {
    entry = entry->second == cookie ? streams.erase(entry) : std::next(entry);
  }
  return 0;
}

BufferedInputStream* inputOf(FILE* file) {
  std::lock_guard<std::mutex> guard(streamsMutex);
  const auto entry = streams.find(file);
  return entry == streams.end() ? nullptr : entry->second;
}

}  // namespace

FileHandle openInputStreamFile(BufferedInputStream& input) {
  cookie_io_functions_t functions{};
  functions.read = readThrough;
  functions.close = forget;
  FileHandle file(fopencookie(&input, "r", functions));
  // Unbuffered, so that the stream never holds bytes that the next command line needs.
  if (file) {
    setvbuf(file.get(), nullptr, _IONBF, 0);
    std::lock_guard<std::mutex> guard(streamsMutex);
    streams[file.get()] = &input;
  }
  return file;
}

size_t readInputStreamFile(FILE* file, void* buffer, size_t n) {
  BufferedInputStream* input = inputOf(file);
  if (!input) return std::fread(buffer, 1, n, file);
  char* into = static_cast<char*>(buffer);
  size_t got = 0;
  while (got < n) {
    const size_t left = n - got;
    // read() takes an int, so an n of 3 GiB is asked for in pieces of at most 1 GiB.
    const int wanted = left > (1u << 30) ? (1 << 30) : static_cast<int>(left);
    const int read = input->read(into + got, wanted);
    // A short read goes round again; 0 or -1 ends the loop with what has arrived.
    if (read <= 0) break;
    got += static_cast<size_t>(read);
  }
  return got;
}

}  // namespace emberd
