// ToolDiscovery: the implementation of ToolChecks, which finds the external tools and the drives
// for the configuration.
#pragma once

#include "config/ToolChecks.h"

namespace emberd {

/// Finds out which programs the daemon runs and which drives it uses, on behalf of Config
/// (install it with `config.setToolChecks(&toolDiscovery())` before the first reload): the
/// set-user-id tool copies, resolving the tool commands, the version probes, the bus scan that
/// fills the reader and writer tables, the writer inquiry and the raw device check. Each probe
/// runs its tool through Process (standard error merged, no time limit) and raises an
/// Exception on failure, which Config::reload stores as the configuration error. Nothing here
/// takes a lock: reload runs at start-up and while a configuration error keeps clients away.
class ToolDiscovery : public ToolChecks {
 public:
  /// As root: copies the tool of `key` into homeDir/bin as a set-user-id root program that
  /// only the daemon's group may run. System calls only, never a shell; failures are silent.
  void installToolCopy(Config& config, ConfigKey item) override;
  /// The key's command, "-dummy" appended for cdrecord in simulation mode, looked up in PATH,
  /// the private copy preferred, checked with checkRunAsRoot and stored as the active value.
  void resolveTool(Config& config, ConfigKey item) override;
  /// Raises "Cannot find %s." or "Cannot run %s as root." (with a hint) unless the program
  /// runs with root rights for the daemon.
  void checkRunAsRoot(Config& config, const char* path) override;
  void probeMkisofs(Config& config) override;
  void probeCdrecord(Config& config) override;
  /// Sets the item gracetime to 2 when cdrecord's help offers "gracetime=#".
  void probeGracetime(Config& config) override;
  /// cdrecord -scanbus: readers and writers (configured lists kept), their raw devices and
  /// the writers' image files.
  void scanDevices(Config& config) override;
  /// cdrecord dev=... -inq: the writer's type text and whether it writes DVD+RW.
  void inquireWriter(Config& config, int writer) override;
  /// Each writer's raw device must exist and be readable and writable (not in simulation).
  void checkRawDevices(Config& config) override;
  void probeMpg123(Config& config) override;
  void probeOgg123(Config& config) override;
  void probeSox(Config& config) override;
};

/// The process-wide instance that the daemon installs into `config`.
ToolDiscovery& toolDiscovery();

}  // namespace emberd
