// ApiService: where the web server hands the requests of the JSON API under /api/, implemented
// by the daemon.
#pragma once

namespace emberd {

class ApiExchange;

/// Serves the requests of the JSON API (URIs below "/api/"). The web layer knows nothing of
/// accounts, sessions or jobs: the daemon implements the interface and installs it at start.
/// Until one is installed, the API's URIs answer 503.
class ApiService {
 public:
  virtual ~ApiService() = default;

  /// Answers the request of `exchange`: reads its body when it needs one and writes exactly
  /// one response through it. An Exception thrown here becomes a 500 answer when nothing was
  /// sent yet.
  virtual void serve(ApiExchange& exchange) = 0;

  /// Makes `service` the one the web server hands API requests to; it must live as long as
  /// the process.
  static void install(ApiService* service);
  /// The installed service, or null.
  static ApiService* installed();
};

}  // namespace emberd
