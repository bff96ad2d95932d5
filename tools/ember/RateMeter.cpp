// RateMeter: the rate and time left of one phase, averaged since its first report.
#include "RateMeter.h"

#include "Units.h"

namespace emberd::ember {

// Keeps two points of a phase, its start and its latest sample, and derives the average rate from
// the difference between them. secondsLeft and suffix both build on rate, so they yield nothing
// until it has a value.
void RateMeter::sample(double seconds, std::uint64_t done) {
  // A count below the starting one also restarts the average, which keeps the unsigned subtraction
  // in rate from wrapping.
  if (!start_ || done < start_->done) start_ = Point{seconds, done};
  last_ = Point{seconds, done};
}

std::optional<double> RateMeter::rate() const {
  if (!start_) return std::nullopt;
  const double elapsed = last_.seconds - start_->seconds;
  if (elapsed <= 0 || last_.done <= start_->done) return std::nullopt;
  return static_cast<double>(last_.done - start_->done) / elapsed;
}

std::optional<double> RateMeter::secondsLeft(std::uint64_t total) const {
  const auto bytesPerSecond = rate();
  if (!bytesPerSecond) return std::nullopt;
  // With 100 bytes in total, 40 done and 10 per second, this gives 6 seconds.
  return total > last_.done ? static_cast<double>(total - last_.done) / *bytesPerSecond : 0.0;
}

std::string RateMeter::suffix(std::uint64_t total) const {
  const auto bytesPerSecond = rate();
  if (!bytesPerSecond) return {};
  std::string text = ", " + rateText(*bytesPerSecond);
  if (const auto left = secondsLeft(total); left && last_.done < total)
    text += ", " + durationText(*left) + " left";
  return text;
}

}  // namespace emberd::ember
