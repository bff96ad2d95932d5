// Whether and how ember speaks TLS to the server.
#pragma once

#include <string>

namespace emberd::ember {

struct TlsSettings {
  bool enabled = false;  // --tls: the server's TLS port, its certificate verified
  std::string caFile;    // --ca FILE: trust only this certificate (chain); empty: system store
};

}  // namespace emberd::ember
