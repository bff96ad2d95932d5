// ToolChecks: the interface through which a reload has the external tools and drives discovered,
// implemented by the writing layer.
#pragma once

#include "config/ConfigKey.h"

namespace emberd {

class Config;

/// The discovery of the external tools and drives: the set-user-id tool copies, resolving the
/// tool commands, the version probes, the bus scan and writer inquiry, the raw device check.
/// It runs the tools, so it lives with the writing subsystem; that subsystem derives from this
/// interface and installs its implementation with Config::setToolChecks before the daemon
/// starts up. Config offers each operation under the same name and forwards to it; every
/// operation except installToolCopy throws Exception* on failure.
class ToolChecks {
 public:
  virtual ~ToolChecks() = default;

  virtual void installToolCopy(Config& config, ConfigKey item) = 0;
  virtual void resolveTool(Config& config, ConfigKey item) = 0;
  virtual void checkRunAsRoot(Config& config, const char* path) = 0;
  virtual void probeMkisofs(Config& config) = 0;
  virtual void probeCdrecord(Config& config) = 0;
  virtual void probeGracetime(Config& config) = 0;
  virtual void scanDevices(Config& config) = 0;
  virtual void inquireWriter(Config& config, int writer) = 0;
  virtual void checkRawDevices(Config& config) = 0;
  virtual void probeMpg123(Config& config) = 0;
  virtual void probeOgg123(Config& config) = 0;
  virtual void probeSox(Config& config) = 0;
};

}  // namespace emberd
