#include "support/SideBySide.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

namespace emberd::bench {
namespace {

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

SideBySide::SideBySide(std::string name, std::string unit, double target)
    : name_(std::move(name)), unit_(std::move(unit)), target_(target) {}

int SideBySide::rounds() {
  return static_cast<int>(sizeFromEnvironment("EMBERD_BENCH_ROUNDS", kMinimumRounds));
}

bool SideBySide::run(const std::function<double()>& daemon, const std::function<double()>& baseline,
                     const std::string& baselineName) {
  std::vector<double> ours;
  std::vector<double> theirs;
  std::vector<double> ratios;
  const int count = std::max(rounds(), kMinimumRounds);
  for (int round = 1; round <= count; ++round) {
    const bool daemonFirst = round % 2 == 0;
    double mine = 0;
    double base = 0;
    settleDisk();
    if (daemonFirst) {
      mine = daemon();
    } else {
      base = baseline();
    }
    settleDisk();
    if (daemonFirst) {
      base = baseline();
    } else {
      mine = daemon();
    }
    const double ratio = base > 0 ? mine / base : 0;
    std::printf("  round %d (%s first): Emberd %.1f %s, %s %.1f %s, ratio %.3g\n", round,
                daemonFirst ? "Emberd" : "baseline", mine, unit_.c_str(), baselineName.c_str(),
                base, unit_.c_str(), ratio);
    std::fflush(stdout);
    ours.push_back(mine);
    theirs.push_back(base);
    ratios.push_back(ratio);
  }
  const double middle = median(ratios);
  const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  const bool met = middle >= target_;
  std::printf("%s: medians Emberd %.1f %s, %s %.1f %s; target ratio %.2f %s\n", name_.c_str(),
              median(ours), unit_.c_str(), baselineName.c_str(), median(theirs), unit_.c_str(),
              target_, met ? "reached" : "not reached");
  std::printf("%s ratio %.3g (range %.3g-%.3g)\n", name_.c_str(), middle, *low, *high);
  std::fflush(stdout);
  return met;
}

void settleDisk() { sync(); }

double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

long sizeFromEnvironment(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  const long value = std::strtol(text, nullptr, 10);
  return value > 0 ? value : fallback;
}

int runBenchmark(const char* name, const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name, e.what());
    return 2;
  }
}

}  // namespace emberd::bench
