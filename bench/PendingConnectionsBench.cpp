// What pending connections cost the daemon: its threads and its resident memory (Threads and
// VmRSS of /proc/PID/status) with 1,000 and with 10,000 connections that have nothing for it to
// do, against the same daemon without them, while a burn runs and the status page is asked
// for all the time. The pending connections are, in thirds, silent ones (connected, not a
// byte sent), slow web clients (half a request sent) and greeted protocol clients that send no
// command.
//
// Paired rounds in turns (without the pending connections first in odd rounds, with them
// first in even ones); each round's ratio is the daemon's figure with them divided by its
// figure without them (a cost: 1 means they cost nothing). The targets are absolute: at
// 10,000 pending connections at most kMaxThreads threads and less than kMaxResidentMB.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/BenchDaemon.h"
#include "support/LoadGenerator.h"
#include "support/LoopbackSocket.h"
#include "support/SideBySide.h"
#include "support/WebClient.h"

namespace emberd::bench {
namespace {

constexpr int kMaxThreads = 100;
constexpr double kMaxResidentMB = 100;
constexpr int kTimeoutMillis = 20000;
constexpr int kBurnBytes = 4 << 20;

/// The daemon's figures at one moment.
struct Figures {
  int threads = 0;
  double residentMB = 0;
};

Figures figuresOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  Figures figures;
  std::string key;
  while (status >> key) {
    if (key == "Threads:") {
      status >> figures.threads;
    } else if (key == "VmRSS:") {
      long kilobytes = 0;
      status >> kilobytes;
      figures.residentMB = static_cast<double>(kilobytes) / 1024;
    }
    status.ignore(1 << 16, '\n');
  }
  if (figures.threads == 0) throw std::runtime_error("the daemon has gone");
  return figures;
}

/// The most of each figure over a second: the burn and the status page come and go meanwhile.
Figures peakOver(pid_t pid, double seconds) {
  Figures peak;
  const double end = nowSeconds() + seconds;
  while (nowSeconds() < end) {
    Figures now = figuresOf(pid);
    peak.threads = std::max(peak.threads, now.threads);
    peak.residentMB = std::max(peak.residentMB, now.residentMB);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return peak;
}

/// Reads until the greeting's final line has arrived.
void awaitGreeting(int fd) {
  std::string received;
  while (received.find("\nOK ") == std::string::npos) {
    pollfd watched{fd, POLLIN, 0};
    if (poll(&watched, 1, kTimeoutMillis) <= 0) throw std::runtime_error("no greeting in time");
    char chunk[4096];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) throw std::runtime_error("connection ended before the greeting:\n" + received);
    received.append(chunk, static_cast<size_t>(n));
  }
}

/// `count` pending connections, a third of each kind; closed when the object goes.
class PendingConnections {
 public:
  PendingConnections(int port, int count) {
    for (int i = 0; i < count; ++i) {
      const int fd = connectTo(port);
      fds_.push_back(fd);
      if (i % 3 == 1) sendText(fd, "GET /status.html HTTP/1.0\r\nHost: ben");
      if (i % 3 == 2) sendText(fd, "KLNX\r\n");
    }
    for (size_t i = 2; i < fds_.size(); i += 3) awaitGreeting(fds_[i]);
  }
  ~PendingConnections() {
    for (int fd : fds_) close(fd);
  }
  PendingConnections(const PendingConnections&) = delete;
  PendingConnections& operator=(const PendingConnections&) = delete;

 private:
  std::vector<int> fds_;
};

/// Burns a small session again and again, and asks for the status page again and again, in
/// threads of their own, until the object goes.
class Background {
 public:
  explicit Background(BenchDaemon& daemon) {
    burner_ = std::thread([this, &daemon] {
      try {
        while (!stop_) burnOnce(daemon);
      } catch (const std::exception& e) {
        failure_ = e.what();
      }
    });
    pages_ = std::thread([this, &daemon] {
      try {
        while (!stop_) {
          if (LoadGenerator::get(daemon.port(), "/status.html").find(" 200 ") == std::string::npos)
            throw std::runtime_error("the status page was not answered with 200");
          ++pagesServed_;
        }
      } catch (const std::exception& e) {
        failure_ = e.what();
      }
    });
  }
  ~Background() {
    stop_ = true;
    burner_.join();
    pages_.join();
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  /// Throws when the burn or the status page failed; returns the work done so far.
  std::string progress() const {
    if (!failure_.empty()) throw std::runtime_error(failure_);
    return std::to_string(burns_.load()) + " burns, " + std::to_string(pagesServed_.load()) +
           " status pages";
  }

 private:
  void burnOnce(BenchDaemon& daemon) {
    test_support::ProtocolClient client = daemon.connectWithSession();
    const std::string data(kBurnBytes, 'b');
    client.sendLine("putFile data/burn.bin " + std::to_string(data.size()) + " 644 0");
    client.sendRaw(data);
    expectOk(client.readReply(), "putFile");
    expectOk(client.command("burnSession"), "burnSession");
    expectOk(client.command("quit"), "quit");
    ++burns_;
  }

  std::atomic<bool> stop_{false};
  std::atomic<long> burns_{0};
  std::atomic<long> pagesServed_{0};
  std::string failure_;
  std::thread burner_;
  std::thread pages_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/// Prints one figure's rounds as "NAME ratio R (range A-B)" with the medians beside it.
void report(const std::string& name, const std::vector<double>& with,
            const std::vector<double>& without, const char* unit) {
  std::vector<double> ratios;
  for (size_t i = 0; i < with.size(); ++i) ratios.push_back(with[i] / without[i]);
  std::printf("%s: %.1f %s with them, %.1f %s without (medians)\n", name.c_str(), median(with),
              unit, median(without), unit);
  std::printf("%s ratio %.3g (range %.3g-%.3g)\n", name.c_str(), median(ratios),
              *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
}

/// The rounds for `count` pending connections; whether the targets were met (only checked at
/// the larger count, where they are stated).
bool measure(BenchDaemon& daemon, Background& background, int count, bool checkTargets) {
  const pid_t pid = daemon.process().pid();
  std::vector<double> threadsWith, threadsWithout, residentWith, residentWithout;
  const int rounds = SideBySide::rounds();
  for (int round = 1; round <= rounds; ++round) {
    Figures with, without;
    auto measureWithout = [&] { without = peakOver(pid, 1.0); };
    auto measureWith = [&] {
      PendingConnections pending(daemon.port(), count);
      with = peakOver(pid, 1.0);
    };
    if (round % 2 == 1) {
      measureWithout();
      measureWith();
    } else {
      measureWith();
      measureWithout();
    }
    std::printf("round %d: %d pending: %d threads, %.1f MB; none: %d threads, %.1f MB (%s)\n",
                round, count, with.threads, with.residentMB, without.threads, without.residentMB,
                background.progress().c_str());
    std::fflush(stdout);
    threadsWith.push_back(with.threads);
    threadsWithout.push_back(without.threads);
    residentWith.push_back(with.residentMB);
    residentWithout.push_back(without.residentMB);
  }
  const std::string name = "pending-" + std::to_string(count);
  report(name + "-threads", threadsWith, threadsWithout, "threads");
  report(name + "-VmRSS", residentWith, residentWithout, "MB");
  if (!checkTargets) return true;
  const bool met = median(threadsWith) <= kMaxThreads && median(residentWith) < kMaxResidentMB;
  std::printf("target: at most %d threads and under %.0f MB with %d pending: %s\n", kMaxThreads,
              kMaxResidentMB, count, met ? "reached" : "NOT reached");
  return met;
}

/// Each pending connection is a descriptor here and one in the daemon (which raises its own
/// limit to the hard one).
void raiseDescriptorLimit(int needed) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < static_cast<rlim_t>(needed))
    throw std::runtime_error("the descriptor limit " + std::to_string(limit.rlim_cur) +
                             " is too low for " + std::to_string(needed) + " connections");
}

int run() {
  constexpr int kCounts[] = {1000, 10000};
  raiseDescriptorLimit(kCounts[1] + 100);
  BenchDaemon daemon({"maxOpenConnections=20000"});
  test_support::installWebroot(daemon.tree());
  Background background(daemon);
  bool met = true;
  for (int count : kCounts) met = measure(daemon, background, count, count == kCounts[1]) && met;
  std::printf("background: %s\n", background.progress().c_str());
  return met ? 0 : 1;
}

}  // namespace
}  // namespace emberd::bench

int main() {
  return emberd::bench::runBenchmark("pending connections benchmark", emberd::bench::run);
}
