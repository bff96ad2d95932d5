// The texts of amounts, rates and durations for people.
#include "Units.h"

#include <cmath>
#include <cstdio>

namespace emberd::ember {
namespace {

// Turns byte counts, rates and seconds into short texts. Megabytes come from dividing by
// bytesPerMegabyte, and each text is built with snprintf in a fixed local buffer, which cuts an
// overlong result instead of overrunning it.
std::string formatted(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::string megabytesText(double bytes) {
  const double megabytes = bytes / bytesPerMegabyte;
  return formatted(megabytes < 100 ? "%.1f" : "%.0f", megabytes);
}

std::string amountText(double doneBytes, double totalBytes) {
  char text[96];
  std::snprintf(text, sizeof text, "%.1f of %.1f MB", doneBytes / bytesPerMegabyte,
                totalBytes / bytesPerMegabyte);
  return text;
}

std::string rateText(double bytesPerSecond) {
  return formatted("%.1f MB/s", bytesPerSecond / bytesPerMegabyte);
}

std::string durationText(double seconds) {
  // Rounding comes before the split into fields, so 59.6 seconds gives 1:00 and not 0:60. Zero,
  // negative and NaN input all give 0:00.
  const long long whole = seconds > 0 ? std::llround(seconds) : 0;
  // 3723 seconds split into 1, 2 and 3, written 1:02:03.
  const long long hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
  char text[48];
  if (hours > 0)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, rest);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", minutes, rest);
  return text;
}

std::string sizeText(std::uint64_t bytes) {
  const double gigabyte = 1024 * bytesPerMegabyte;
  if (bytes >= gigabyte) return formatted("%.2f GB", static_cast<double>(bytes) / gigabyte);
  return megabytesText(static_cast<double>(bytes)) + " MB";
}

}  // namespace emberd::ember
