// The set of simulated drives kept in the directory named by EMBERD_SIM_DIR: the configuration
// file "drives.conf" listing the drives, one state file and one image file per drive, and the
// "discs" folder where the disc robot puts the discs it takes out of a tray.
#pragma once

#include <string>
#include <vector>

#include "DriveConfig.h"
#include "DriveState.h"

namespace emberd {

// Holds an exclusive lock on one drive (its lock file) while a tool works on it, or on the whole
// set (the directory itself) while it is created or replaced; released on destruction.
class DriveLock {
 public:
  explicit DriveLock(const std::string& path);
  ~DriveLock();
  DriveLock(const DriveLock&) = delete;
  DriveLock& operator=(const DriveLock&) = delete;

 private:
  int fd;
};

struct SetLayout {
  int writers = 1;
  int readers = 1;
  std::optional<MediumKind> autoload;
  bool dvdPlusRW = true;
  bool bluRay = false;  // the writers take BD media too
  int speed = 16;
  std::string misread;  // the writers' read-back fault (DriveConfig::misread)
};

class SimSet {
 public:
  static constexpr const char* environmentVariable = "EMBERD_SIM_DIR";
  static constexpr const char* defaultDirectory = "/tmp/Emberd-sim";

  // Opens the set named by EMBERD_SIM_DIR (or the default directory), creating a default set
  // of one writer and one reader when the directory holds no configuration yet.
  static SimSet open();
  // Writes a new configuration and empty drives into `directory`, replacing an old set. The
  // configuration is replaced in one step: a tool reading it meanwhile sees the old set or the
  // new one, never a part.
  static void initialise(const std::string& directory, const SetLayout& layout);

  const std::string& directory() const { return dir; }
  const std::vector<DriveConfig>& drives() const { return driveList; }
  // Finds a drive by its bus text ("0,1,0"), raw device ("/dev/scd1") or name ("drive1").
  const DriveConfig* find(const std::string& device) const;
  const DriveConfig& require(const std::string& device) const;
  // Megabytes per second at which simulated writes and reads run; 0 means no waiting.
  double rate() const { return mbPerSecond; }
  // The rate as drives.conf (or EMBERD_SIM_RATE) gives it now: a long write asks again for
  // every megabyte, so that a test can hold a burn at a slow pace and then let it finish.
  double currentRate() const;
  // Finishing a written medium (fixating a CD, closing a DVD) takes as long as writing one
  // megabyte at the rate, asked again every tenth of a second: a rate of 0 ends it at once.
  void pauseForFixation() const;
  int blankSeconds() const { return blankDuration; }

  DriveState load(const DriveConfig& drive) const;
  void save(const DriveConfig& drive, const DriveState& state) const;
  std::string imagePath(const DriveConfig& drive) const;
  std::string statePath(const DriveConfig& drive) const;
  DriveLock lock(const DriveConfig& drive) const;
  // Moves the disc out of the drive into the "discs" folder (image and state file) and
  // leaves the drive empty; returns the path of the kept image, empty for a blank disc.
  std::string archiveDisc(const DriveConfig& drive, DriveState& state) const;
  // The disc robot: an empty drive with autoload gets a fresh blank disc and a closed tray.
  void applyAutoload(const DriveConfig& drive, DriveState& state) const;

 private:
  explicit SimSet(std::string directory);
  static void writeSet(const std::string& directory, const SetLayout& layout);
  void readConfiguration();

  std::string dir;
  std::vector<DriveConfig> driveList;
  double mbPerSecond = 0;
  int blankDuration = 0;
};

}  // namespace emberd
