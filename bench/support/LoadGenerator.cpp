// LoadGenerator: the client threads, their requests and the count of good answers.
#include "support/LoadGenerator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/SideBySide.h"

namespace emberd::bench {

namespace {

// Measures request rate and tail latency with one thread per client, which connects, sends a GET
// and reads to the end, again and again until time or count runs out. The threads share an atomic
// stop flag and one failure text. Once they are joined, their times are merged for the rate and
// the percentile, or the first failure is thrown again on the calling thread.
constexpr int kAnswerTimeoutMillis = 10000;

/// A connection to 127.0.0.1:port from the source address 127.0.0.`source`: spreading the
/// clients over source addresses keeps the many short connections of a run from running
/// out of port pairs.
int connectTo(int port, int source) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(0x7f000000u + static_cast<uint32_t>(source));
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    close(fd);
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
  return fd;
}

std::string request(int port, const std::string& path, int source) {
  int fd = connectTo(port, source);
  // A plain HTTP/1.0 request asks for no keep-alive, so the server's close marks the end of the
  // answer for the loop below.
  std::string text = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
    close(fd);
    throw std::runtime_error("cannot send the request");
  }
  std::string answer;
  char buffer[65536];
  for (;;) {
    pollfd watched{fd, POLLIN, 0};
    // The time-out starts afresh for each wait: it bounds a silence, not the whole answer.
    if (poll(&watched, 1, kAnswerTimeoutMillis) <= 0) {
      close(fd);
      throw std::runtime_error("no answer within the time-out");
    }
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    answer.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return answer;
}

bool isSuccess(const std::string& answer) {
  // The prefix test also guards the second compare, which would throw on an answer shorter than 9
  // characters; an empty answer simply counts as no success.
  return answer.compare(0, 9, "HTTP/1.0 ") == 0 || answer.compare(0, 9, "HTTP/1.1 ") == 0
             ? answer.compare(9, 3, "200") == 0
             : false;
}

}  // namespace

LoadGenerator::LoadGenerator(int clients, double seconds, long maxRequestsPerClient)
    : clients_(clients), seconds_(seconds), maxRequestsPerClient_(maxRequestsPerClient) {}

std::string LoadGenerator::get(int port, const std::string& path) { return request(port, path, 1); }

// Each client keeps the times of its own requests; they are put together after the run, so
// that timing adds nothing shared to the requests.
LoadGenerator::Result LoadGenerator::run(int port, const std::string& path) const {
  std::atomic<bool> failed{false};
  std::string failure;
  // Sized before the threads start, so the reference each one takes to its own element stays
  // valid.
  std::vector<std::vector<double>> times(static_cast<size_t>(clients_));
  double start = nowSeconds();
  double end = start + seconds_;
  std::vector<std::thread> threads;
  for (int client = 0; client < clients_; ++client) {
    threads.emplace_back([&, client] {
      std::vector<double>& mine = times[static_cast<size_t>(client)];
      try {
        for (long n = 0; n < maxRequestsPerClient_ && !failed; ++n) {
          double begun = nowSeconds();
          // The deadline is checked only between requests; one already begun runs to its end and
          // is counted.
          if (begun >= end) break;
          if (!isSuccess(request(port, path, 2 + client % 250))) {
            throw std::runtime_error("a request was not answered with 200");
          }
          mine.push_back(nowSeconds() - begun);
        }
      } catch (const std::exception& e) {
        // Only the thread that first sets the flag writes the text, and it is read after the
        // joins, so it needs no lock.
        if (!failed.exchange(true)) failure = e.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  if (failed) throw std::runtime_error(failure);
  Result result;
  std::vector<double> all;
  for (const std::vector<double>& client : times)
    all.insert(all.end(), client.begin(), client.end());
  result.requestsPerSecond = static_cast<double>(all.size()) / (nowSeconds() - start);
  if (!all.empty()) {
    // With 200 times the index is 199 * 99 / 100 = 197, the 198th smallest; nth_element puts that
    // one in place without a full sort.
    auto at = all.begin() + static_cast<long>((all.size() - 1) * 99 / 100);
    std::nth_element(all.begin(), at, all.end());
    result.p99Millis = *at * 1000;
  }
  return result;
}

}  // namespace emberd::bench
