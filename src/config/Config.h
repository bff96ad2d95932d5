#pragma once

#include "foundation/Exception.h"
#include "foundation/String.h"

namespace emberd {

/// Every setting of the daemon. Registered items are read by name through the accessors;
/// every other key is a plain member named like the key (texts are owned heap Strings, null
/// when absent).
class Config {
 public:
  Config();
  ~Config();
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // Fixed-field keys (the full set is filled in with the configuration keys).
  String* debug = nullptr;
  String* logDir = nullptr;
  int logLevel = 1;
};

/// The process-wide configuration.
extern Config config;

}  // namespace emberd
