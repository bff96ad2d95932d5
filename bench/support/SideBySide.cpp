#include "support/SideBySide.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

namespace emberd::bench {

SideBySide::SideBySide(std::string name, std::string unit, double target)
    : name_(std::move(name)), unit_(std::move(unit)), target_(target) {}

bool SideBySide::run(int rounds, const std::function<double()>& daemon,
                     const std::function<double()>& baseline, const std::string& baselineName) {
  double bestDaemon = 0;
  double bestBaseline = 0;
  for (int round = 1; round <= rounds; ++round) {
    settleDisk();
    double base = baseline();
    settleDisk();
    double ours = daemon();
    std::printf("  round %d: Emberd %.1f %s, %s %.1f %s\n", round, ours, unit_.c_str(),
                baselineName.c_str(), base, unit_.c_str());
    std::fflush(stdout);
    bestBaseline = std::max(bestBaseline, base);
    bestDaemon = std::max(bestDaemon, ours);
  }
  double ratio = bestBaseline > 0 ? bestDaemon / bestBaseline : 0;
  bool met = ratio >= target_;
  std::printf("%s: Emberd %.1f %s, %s %.1f %s, ratio %.2f (target %.2f) %s\n", name_.c_str(),
              bestDaemon, unit_.c_str(), baselineName.c_str(), bestBaseline, unit_.c_str(), ratio,
              target_, met ? "met" : "MISSED");
  std::fflush(stdout);
  return met;
}

void settleDisk() { sync(); }

double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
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
