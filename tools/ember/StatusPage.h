// Reads the server's status page (HTML on the client port) into writers, readers and the
// counters of connections, session slots, spool space and statistics. The page's layout comes
// from a template, so rows are recognised by their shape, not by their place.
#pragma once

#include <optional>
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
  /// Fetches any document of the web port (`what` names it in messages). Throws ClientError
  /// (connection) when it cannot be had.
  static std::string fetchDocument(const std::string& host, int port, const std::string& path,
                                   const std::string& what, const TlsSettings& tls = {});
  /// The same, but a server that answers without the document gives nothing (and `problem`
  /// says why); only a server that cannot be reached throws.
  static std::optional<std::string> fetchIfServed(const std::string& host, int port,
                                                  const std::string& path, const std::string& what,
                                                  std::string* problem = nullptr,
                                                  const TlsSettings& tls = {});
  /// As fetchDocument, but gives up when `interruptFd` (Ctrl-C) becomes readable while it
  /// waits for the server: then nothing.
  static std::optional<std::string> fetchDocumentUnless(int interruptFd, const std::string& host,
                                                        int port, const std::string& path,
                                                        const std::string& what);

 private:
  enum class Fetched { document, notServed, interrupted };
  static Fetched fetchInto(std::string& body, int interruptFd, const std::string& host, int port,
                           const std::string& path, const std::string& what, std::string* problem,
                           const TlsSettings& tls);
};

}  // namespace emberd::ember
