// Rate and time left of one phase of a job, from how many bytes were done when: the average
// since the phase's first report, which the tools' uneven reports do not make jump.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace emberd::ember {

class RateMeter {
 public:
  /// Starts over (a new phase).
  void reset() { start_.reset(); }
  /// Takes `done` bytes at `seconds` (any steady clock).
  void sample(double seconds, std::uint64_t done);
  /// Bytes per second, once two reports lie apart in time and bytes.
  std::optional<double> rate() const;
  /// Seconds left for `total` bytes at the rate.
  std::optional<double> secondsLeft(std::uint64_t total) const;
  /// ", 1.2 MB/s, 0:30 left" once the rate is known (the time left while bytes remain), for
  /// the text after a progress amount; else empty.
  std::string suffix(std::uint64_t total) const;

 private:
  struct Point {
    double seconds;
    std::uint64_t done;
  };
  std::optional<Point> start_;
  Point last_{0, 0};
};

}  // namespace emberd::ember
