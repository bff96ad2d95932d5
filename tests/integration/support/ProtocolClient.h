// ProtocolClient: a test's client of the command protocol, and the Reply of one command.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emberd::test_support {

/// The answer to one command: the intermediate lines ("INFO ...", "HINT ...") and the final
/// "OK ..." or "ERR ..." line, which is empty when the connection ended (or timed out) first.
struct Reply {
  std::vector<std::string> lines;
  std::string final;

  bool ok() const { return final.rfind("OK ", 0) == 0; }
  bool err() const { return final.rfind("ERR ", 0) == 0; }
  /// The text of the final line after "OK " or "ERR ".
  std::string text() const;
  /// Whether one of the intermediate lines is exactly `line`.
  bool has(std::string_view line) const;
};

/// A command protocol client on 127.0.0.1 for the integration tests: connects, switches the
/// connection to the command protocol with the "KLNX" request line, and sends command lines
/// and collects their replies. Every wait is bounded (kTimeoutMillis) so that a broken daemon
/// fails a test instead of hanging it.
class ProtocolClient {
 public:
  static constexpr int kTimeoutMillis = 20000;

  /// Connects; throws std::runtime_error when nobody listens on the port.
  explicit ProtocolClient(int port);
  /// Connects with a receive buffer of `receiveBufferBytes`, set before the connection is made:
  /// the window the client offers is that small from its first segment on. (A buffer shrunk
  /// on an established connection leaves the sender with segments larger than the window and
  /// it then sends only on its zero-window probe timer, a few KB every 200 ms.)
  ProtocolClient(int port, int receiveBufferBytes);
  ~ProtocolClient();
  ProtocolClient(const ProtocolClient&) = delete;
  ProtocolClient& operator=(const ProtocolClient&) = delete;
  ProtocolClient(ProtocolClient&& other) noexcept;

  /// Sends the "KLNX" request line and returns the greeting.
  Reply startProtocol();
  /// Sends one command line (a line feed is appended) and returns its reply.
  Reply command(std::string_view line);

  /// Sends bytes exactly as given.
  void sendRaw(std::string_view bytes);
  /// Sends `line` and a line feed.
  void sendLine(std::string_view line);
  /// Reads lines up to the next final line.
  Reply readReply();
  /// The next line without its line feed; nothing at the end of the connection or on time-out.
  std::optional<std::string> readLine(int timeoutMillis = kTimeoutMillis);
  /// True when bytes have arrived or arrive (or the server closes) within the time; nothing
  /// is read.
  bool inputArrives(int timeoutMillis = kTimeoutMillis);
  /// True when the server closes the connection (after any further lines) within the time.
  bool closedByServer(int timeoutMillis = kTimeoutMillis);

  int fd() const { return fd_; }

 private:
  bool readable(int timeoutMillis);
  bool fill(int timeoutMillis);

  int fd_ = -1;
  std::string buffer_;
  bool eof_ = false;
};

/// Sends "putFile NAME LENGTH 644 0" with `data` behind it and returns the reply.
Reply putFile(ProtocolClient& client, const std::string& name, const std::string& data);

}  // namespace emberd::test_support
