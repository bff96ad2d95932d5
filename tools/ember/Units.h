// How ember writes amounts for people: megabytes (of 1024 KiB, as the server counts them),
// rates and durations.
#pragma once

#include <cstdint>
#include <string>

namespace emberd::ember {

constexpr double bytesPerMegabyte = 1024.0 * 1024.0;

/// "12.3" below 100 MB, "734" above (no unit).
std::string megabytesText(double bytes);
/// "12.0 of 650.0 MB": progress in every phase, one decimal whatever the size.
std::string amountText(double doneBytes, double totalBytes);
/// "1.4 MB/s".
std::string rateText(double bytesPerSecond);
/// "0:42", "12:05", "1:02:03".
std::string durationText(double seconds);
/// "12.3 MB" or "4.38 GB".
std::string sizeText(std::uint64_t bytes);

}  // namespace emberd::ember
