#pragma once

namespace emberd {

// Finding out which programs the daemon runs and which drives it uses. Each function works on
// the one configuration `config`: it reads the tool commands from the registered items and
// fills the device and version tables. Every failure raises an Exception (message and, for
// permission problems, an HTML hint) that Config::reload stores as the configuration error.
// None takes a lock: they run at start-up and while a configuration error keeps clients away.
//
// Order used by Config::reload: resolveTool for "cdrdaoPath" (when cdrdao is on),
// "cdrecordPath" and "mkisofsPath" (checkRunAsRoot for the other tools); then probeMkisofs,
// probeCdrecord, probeGracetime, scanDevices, inquireWriter(w) for every writer,
// checkRawDevices; then probeMpg123 (MP3decoding on), probeOgg123 and probeSox (audioCDSupport
// on).

/// As root, before dropping root: copies the tool named by `key` ("cdrdaoPath", "cdrecordPath",
/// "mkisofsPath") into homeDir/bin as a set-user-id root program that only the daemon's group
/// may run. Done with system calls, never a shell. Failures are silent (a missing copy shows
/// up in resolveTool); raises only the accessor errors of the configuration.
void installToolCopy(const char* key);

/// Resolves the command of `key` (with "-dummy" appended to cdrecord in simulation mode,
/// looked up in PATH, the private copy preferred), checks it with checkRunAsRoot and stores it
/// as the key's active value.
void resolveTool(const char* key);

/// Raises "Cannot find %s." or "Cannot run %s as root." (with a hint) unless the program at
/// `path` runs with root rights for the daemon.
void checkRunAsRoot(const char* path);

/// Version probes: fill mkisofsVersion, cdrecordVersion, mpg123Version, ogg123Version and
/// soxVersion from the tools' own output.
void probeMkisofs();
void probeCdrecord();
/// Sets the item gracetime to 2 when cdrecord's help offers "gracetime=#".
void probeGracetime();
void probeMpg123();
void probeOgg123();
void probeSox();

/// cdrecord -scanbus: fills the reader and writer tables (keeping configured lists), their raw
/// devices and the writers' image files.
void scanDevices();
/// cdrecord dev=... -inq: writerNames[writer] and writerIsDVDplusRW[writer].
void inquireWriter(int writer);
/// Each writer's raw device must exist and be readable and writable (skipped in simulation).
void checkRawDevices();

}  // namespace emberd
