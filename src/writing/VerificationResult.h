// VerificationResult: what the verifier found of one written copy, read from its lines.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace emberd {

/// What the verifier found of one copy: whether it ran and how it ended, the files (or, for
/// an image, the block ranges) that differ, the first kNamesKept of them by name, and the
/// SHA-256 of the medium as it read it back.
struct VerificationResult {
  static constexpr size_t kNamesKept = 20;

  static constexpr const char* kVerified = "verified";
  static constexpr const char* kDiffers = "differs";
  static constexpr const char* kFailed = "failed";  // the verifier could not tell

  std::string outcome;  // one of the three above; empty when the copy was not verified
  int differenceCount = 0;
  std::vector<std::string> differences;
  std::string imageSha256;  // empty when the medium could not be read to its end
  long long imageBytes = -1;

  /// Takes one line of the verifier: an "error: ..." line names a difference, "image sha256
  /// HEX BYTES" the medium's digest; the others say nothing of either.
  void noteLine(const char* line);
  /// The differing file or range an "error: ..." line's text names, without its leading "/";
  /// the whole text where it names none.
  static std::string differenceNamed(const std::string& text);
};

}  // namespace emberd
