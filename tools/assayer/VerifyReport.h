// The verifier's output, which the daemon reads: progress lines that begin with the megabytes
// verified so far, one "error: ..." line per difference, the image's SHA-256 as read back,
// and a last line with the verdict.
#pragma once

#include <cstdint>
#include <string>

namespace emberd {

class VerifyReport {
 public:
  // Counts verified bytes and prints a progress line for every new megabyte.
  void verified(uint64_t bytes);
  void error(const std::string& text);
  // Prints the SHA-256 of the medium's image as read back: "image sha256 HEX BYTES".
  void imageSum(const std::string& hex, uint64_t bytes);
  int errors() const { return errorCount; }
  // Prints the verdict line; returns the exit status (0 only when everything matched).
  int finish(const std::string& what);

 private:
  uint64_t bytesVerified = 0;
  uint64_t megabytesShown = 0;
  int errorCount = 0;
};

}  // namespace emberd
