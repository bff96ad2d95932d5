// VerifyReport: the verifier's progress, error and verdict lines.
#include "VerifyReport.h"

#include <cstdio>

namespace emberd {

namespace {
// Turns the count of compared bytes and the number of differences into lines on standard output,
// each flushed at once so that a reader behind a pipe sees it without delay, and into the exit
// status.
constexpr uint64_t megabyte = 1024 * 1024;
}

void VerifyReport::verified(uint64_t bytes) {
  bytesVerified += bytes;
  // Rounds down and prints only when the whole count grows: 1.5 MB shows 1, and 2 MB more shows 3,
  // with no line for 2.
  uint64_t megabytes = bytesVerified / megabyte;
  if (megabytes > megabytesShown) {
    megabytesShown = megabytes;
    std::printf("%llu MB verified\n", static_cast<unsigned long long>(megabytes));
    std::fflush(stdout);
  }
}

void VerifyReport::error(const std::string& text) {
  ++errorCount;
  std::printf("error: %s\n", text.c_str());
  std::fflush(stdout);
}

void VerifyReport::imageSum(const std::string& hex, uint64_t bytes) {
  std::printf("image sha256 %s %llu\n", hex.c_str(), static_cast<unsigned long long>(bytes));
  std::fflush(stdout);
}

int VerifyReport::finish(const std::string& what) {
  unsigned long long megabytes = bytesVerified / megabyte;
  if (errorCount == 0)
    std::printf("verify ok: %s, %llu MB compared\n", what.c_str(), megabytes);
  else
    std::printf("verify failed: %d %s in %s\n", errorCount,
                errorCount == 1 ? "difference" : "differences", what.c_str());
  std::fflush(stdout);
  return errorCount == 0 ? 0 : 1;
}

}  // namespace emberd
