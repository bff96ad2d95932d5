// Reading the verifier's lines into the result of a copy's verification: the differing files
// and the medium's SHA-256.
#include "writing/VerificationResult.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace emberd {

namespace {

/// The beginnings of the verifier's difference lines that a file's path follows, and where
/// the path ends.
struct DifferenceForm {
  const char* prefix;
  const char* pathEnd;  // empty: the path runs to the end of the line
};

constexpr DifferenceForm kForms[] = {
    {"contents differ: ", " at byte "},
    {"size differs: ", " (source "},
    {"missing on the disc: ", ""},
    {"not a directory on the disc: ", ""},
    {"a directory on the disc: ", ""},
    {"sum differs from SHA256SUMS: ", ""},
    {"cannot read ", " on the disc at byte "},
};

constexpr const char* kErrorPrefix = "error: ";
constexpr const char* kImageSumPrefix = "image sha256 ";

/// The verifier's note that it lists no more differences of an image.
bool isListEnd(const std::string& text) { return text.starts_with("more differences follow"); }

}  // namespace

std::string VerificationResult::differenceNamed(const std::string& text) {
  for (const DifferenceForm& form : kForms) {
    if (!text.starts_with(form.prefix)) continue;
    std::string path = text.substr(strlen(form.prefix));
    if (*form.pathEnd != '\0') {
      const size_t end = path.rfind(form.pathEnd);
      if (end == std::string::npos) continue;
      path.resize(end);
    }
    if (path.starts_with("/")) path.erase(0, 1);
    if (!path.empty()) return path;
  }
  return text;
}

void VerificationResult::noteLine(const char* line) {
  const std::string text(line);
  if (text.starts_with(kImageSumPrefix)) {
    std::istringstream words(text.substr(strlen(kImageSumPrefix)));
    std::string hex;
    long long bytes = -1;
    if (words >> hex >> bytes && hex.size() == 64) {
      imageSha256 = hex;
      imageBytes = bytes;
    }
    return;
  }
  if (!text.starts_with(kErrorPrefix)) return;
  const std::string what = text.substr(strlen(kErrorPrefix));
  if (isListEnd(what)) return;
  ++differenceCount;
  const std::string name = differenceNamed(what);
  if (differences.size() < kNamesKept &&
      std::find(differences.begin(), differences.end(), name) == differences.end()) {
    differences.push_back(name);
  }
}

}  // namespace emberd
