// Plain blocking client sockets on the loopback address, for the benchmarks that count
// connections and greetings themselves.
#pragma once

#include <string>

namespace emberd::bench {

/// A connected descriptor to 127.0.0.1:`port`; throws std::runtime_error when none is made.
int connectTo(int port);
/// Sends all of `text` in one call; throws std::runtime_error when less went out.
void sendText(int fd, const std::string& text);

}  // namespace emberd::bench
