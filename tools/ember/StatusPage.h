// Reads the server's status page (HTML on the client port) into writers, readers and the
// counters of connections, session slots, spool space and statistics. The page's layout comes
// from a template, so rows are recognised by their shape, not by their place.
#pragma once

#include <string>
#include <vector>

#include "TlsSettings.h"

namespace emberd::ember {

struct DeviceStatus {
  int number = 0;
  std::string name;
  std::string state;
  std::string detail;  // writers: remaining reservation time or progress
};

struct CounterRow {
  std::string label;
  std::vector<std::string> values;
};

struct StatusReport {
  std::string error;  // the server's configuration error text, when it shows one
  std::vector<DeviceStatus> writers;
  std::vector<DeviceStatus> readers;
  std::vector<CounterRow> counters;
};

class StatusPage {
 public:
  static StatusReport parse(const std::string& html);
  /// Fetches "/status.html" with an HTTP/1.0 GET. Throws ClientError (connection).
  static std::string fetch(const std::string& host, int port, const TlsSettings& tls = {});
};

}  // namespace emberd::ember
