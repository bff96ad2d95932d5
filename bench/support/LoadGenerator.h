// LoadGenerator: concurrent HTTP/1.0 clients on the loopback, one GET per connection.
#pragma once

#include <string>

namespace emberd::bench {

/// A small HTTP/1.0 load generator on the loopback: `clients` threads, each sending one GET
/// per connection and reading the answer to its end, for a bounded time and a bounded count.
class LoadGenerator {
 public:
  LoadGenerator(int clients, double seconds, long maxRequestsPerClient);

  /// What one run measured.
  struct Result {
    double requestsPerSecond = 0;  ///< completed requests with a "200" status
    double p99Millis = 0;  ///< 99th percentile of the requests' times, connect to end of answer
  };

  /// Runs the clients against 127.0.0.1:`port`. Throws std::runtime_error when a request
  /// fails or is answered with another status.
  Result run(int port, const std::string& path) const;

  /// One GET; returns the whole answer (status line, header and body).
  static std::string get(int port, const std::string& path);

 private:
  int clients_;
  double seconds_;
  long maxRequestsPerClient_;
};

}  // namespace emberd::bench
