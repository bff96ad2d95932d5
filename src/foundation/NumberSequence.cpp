// The ever-growing numbers kept in a file.
#include "foundation/NumberSequence.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/FileHandle.h"
#include "foundation/Log.h"
#include "foundation/ReplacementFile.h"

namespace emberd {

namespace {

/// The number a file of the counter holds; 0 when it is missing or holds no plain number.
long long readLast(const char* file) {
  FileHandle input = openFile(file, "re");
  if (!input) return 0;
  char text[32] = "";
  if (std::fgets(text, sizeof text, input.get()) == nullptr) return 0;
  char* end = nullptr;
  errno = 0;
  const long long number = std::strtoll(text, &end, 10);
  if (end == text || errno != 0 || number < 0 || (*end != '\n' && *end != '\0')) return 0;
  return number;
}

}  // namespace

long long NumberSequence::next(const char* file) {
  std::lock_guard<std::mutex> guard(mutex_);
  const long long number = std::max(last_, file != nullptr ? readLast(file) : 0) + 1;
  last_ = number;
  if (file == nullptr) return number;
  // A temporary that a crash left in the middle of a replacement is in the way of this one.
  const std::string temporary = std::string(file) + ".new";
  unlink(temporary.c_str());
  ReplacementFile replacement(file, temporary.c_str(), 0600);
  bool recorded = false;
  if (replacement) {
    std::fprintf(replacement.get(), "%lld\n", number);
    recorded = replacement.commit(false);
  }
  if (!recorded) log.printf(1, "cannot record the last number in %s", file);
  return number;
}

}  // namespace emberd
