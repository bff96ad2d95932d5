// SimSet: the simulated drives of the simulation directory, their configuration, state and image
// files, and the disc robot's folder.
#include "SimSet.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "SimText.h"
#include "ToolOutput.h"

namespace emberd {

namespace fs = std::filesystem;

// Read-only, so that a directory can be locked too (flock does not need write access).
DriveLock::DriveLock(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  // Creation is tried only for a missing file, because O_CREAT fails on an existing directory.
  if (fd < 0 && errno == ENOENT) fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("cannot open lock file " + path);
  // Waits as long as another process holds the lock; a signal merely restarts the wait.
  while (flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) throw std::runtime_error("cannot lock " + path);
}

// Closing the descriptor gives up the lock. O_CLOEXEC keeps a started program from holding it
// longer.
DriveLock::~DriveLock() { ::close(fd); }

namespace {

std::string configPath(const std::string& directory) { return directory + "/drives.conf"; }

bool parseYes(const std::string& value) { return value == "yes" || value == "1" || value == "on"; }

// Reads the key=value words after the leading "drive". Unknown keys are errors, so a misspelt
// field does not pass as a default. A role other than "writer" makes a reader.
DriveConfig parseDrive(const std::vector<std::string>& words, int index, const std::string& path) {
  DriveConfig drive;
  drive.index = index;
  for (size_t i = 1; i < words.size(); ++i) {
    size_t equals = words[i].find('=');
    if (equals == std::string::npos)
      throw std::runtime_error("bad drive field in " + path + ": " + words[i]);
    std::string key = words[i].substr(0, equals);
    std::string value = words[i].substr(equals + 1);
    if (key == "bus")
      drive.bus = value;
    else if (key == "role")
      drive.writer = value == "writer";
    else if (key == "vendor")
      drive.vendor = value;
    else if (key == "model")
      drive.model = value;
    else if (key == "revision")
      drive.revision = value;
    else if (key == "dvd")
      drive.dvdPlusRW = parseYes(value);
    else if (key == "bd")
      drive.bluRay = parseYes(value);
    else if (key == "speed")
      drive.speed = std::atoi(value.c_str());
    else if (key == "misread")
      drive.misread = value;
    else if (key == "autoload") {
      // "none" leaves the autoload unset, so the rest of the code needs to test only whether it
      // has a value.
      if (value != "none") {
        drive.autoload = parseMediumKind(value);
        if (!drive.autoload)
          throw std::runtime_error("unknown autoload medium in " + path + ": " + value);
      }
    } else {
      throw std::runtime_error("unknown drive field in " + path + ": " + key);
    }
  }
  int bus, target, lun;
  // Only the form is checked here; the numbers are dropped and the bus stays text, which find()
  // compares as written.
  if (std::sscanf(drive.bus.c_str(), "%d,%d,%d", &bus, &target, &lun) != 3)
    throw std::runtime_error("drive without bus=B,T,L in " + path);
  // atoi gives 0 for text that is no number, so that ends up as speed 1 too.
  if (drive.speed <= 0) drive.speed = 1;
  return drive;
}

// Replaces `path` by a file holding `text` through a temporary file of a unique name in the same
// directory and a rename, so that a reader never finds the file empty or cut short, also while
// someone else rewrites it at the same time (the tests change "rate=" during a run).
void replaceFile(const std::string& path, const std::string& text) {
  // The temporary file sits beside the target because a rename is atomic only within one file
  // system.
  std::string temporary = path + ".XXXXXX";
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) throw std::runtime_error("cannot create a temporary file for " + path);
  // The mask can be read only by setting it, hence the two calls. mkstemp creates the file with
  // mode 0600; a mask of 022 turns it into 0644.
  mode_t mask = ::umask(0);  // the mode a plain create gives, as before
  ::umask(mask);
  bool written = ::fchmod(fd, 0666 & ~mask) == 0;
  // write may take only part of the text, so the loop goes on from what was accepted.
  for (size_t done = 0; written && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<size_t>(n);
  }
  // close stands first so that the descriptor is closed after a failed write as well.
  written = ::close(fd) == 0 && written;
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    throw std::runtime_error("cannot write " + path);
  }
}

// The counterpart of parseDrive(): a field added to one belongs in the other. Texts that may
// contain spaces are quoted for splitQuoted(), and "bd" and "misread" appear only when set.
std::string driveLine(const DriveConfig& drive) {
  return "drive bus=" + drive.bus + " role=" + (drive.writer ? "writer" : "reader") + " vendor=\"" +
         drive.vendor + "\" model=\"" + drive.model + "\" revision=\"" + drive.revision +
         "\" dvd=" + (drive.dvdPlusRW ? "yes" : "no") + (drive.bluRay ? " bd=yes" : "") +
         " autoload=" + (drive.autoload ? mediumKindName(*drive.autoload) : "none") +
         " speed=" + std::to_string(drive.speed) +
         (drive.misread.empty() ? "" : " misread=\"" + drive.misread + "\"");
}

}  // namespace

SimSet::SimSet(std::string directory) : dir(std::move(directory)) {}

SimSet SimSet::open() {
  const char* named = std::getenv(environmentVariable);
  std::string directory = named && *named ? named : defaultDirectory;
  if (!fs::exists(configPath(directory))) {
    // Two tools may be the first to use the directory at the same time (the daemon's device
    // scan and a test's "insert"): only one builds the default set.
    fs::create_directories(directory);
    DriveLock setLock(directory);
    // Checked again under the lock, since another process may have built the set during the wait.
    if (!fs::exists(configPath(directory))) writeSet(directory, SetLayout{});
  }
  SimSet set(directory);
  set.readConfiguration();
  return set;
}

// Builds the set anew even where one exists, unlike open(), which keeps an existing configuration.
void SimSet::initialise(const std::string& directory, const SetLayout& layout) {
  fs::create_directories(directory);
  DriveLock setLock(directory);
  writeSet(directory, layout);
}

// Expects the caller to hold the directory lock. State, image and lock files of the previous
// drives are removed first, so a new drive of the same name does not inherit an old disc; the
// archived ones under "discs" stay.
void SimSet::writeSet(const std::string& directory, const SetLayout& layout) {
  for (const auto& entry : fs::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (startsWith(name, "drive") &&
        (endsWith(name, ".state") || endsWith(name, ".img") || endsWith(name, ".lock")))
      fs::remove(entry.path());
  }
  std::vector<DriveConfig> drives;
  // Counts across readers and writers. Two readers and one writer get 0, 1 and 2 on buses "0,0,0",
  // "0,1,0" and "1,0,0". The lines are written in this order, so readConfiguration() arrives at
  // the same indexes.
  int index = 0;
  // Readers first: the scan lists them before the writers, on bus 0 and 1.
  for (int r = 0; r < layout.readers; ++r, ++index) {
    DriveConfig drive;
    drive.index = index;
    drive.bus = "0," + std::to_string(r) + ",0";
    drive.vendor = "SIMDRV";
    drive.model = "CD-ROM SIM";
    drive.revision = "1.00";
    drive.speed = 52;
    drives.push_back(drive);
  }
  for (int w = 0; w < layout.writers; ++w, ++index) {
    DriveConfig drive;
    drive.index = index;
    drive.bus = "1," + std::to_string(w) + ",0";
    drive.writer = true;
    drive.vendor = "SIMDRV";
    drive.model = layout.dvdPlusRW ? "DVD+RW/CD-RW SIM" : "CD-RW SIM";
    if (layout.dvdPlusRW && layout.bluRay) drive.model = "BD-RE/DVD+RW SIM";
    drive.revision = "1.00";
    drive.dvdPlusRW = layout.dvdPlusRW;
    // Blu-ray counts only together with DVD support.
    drive.bluRay = layout.dvdPlusRW && layout.bluRay;
    drive.autoload = layout.autoload;
    drive.speed = layout.speed;
    drive.misread = layout.misread;
    drives.push_back(drive);
  }
  std::ostringstream out;
  out << "# Emberd drive simulator: the simulated drives, one \"drive\" line each, in scan "
         "order.\n"
         "# rate: megabytes per second of simulated writing and reading (0: no waiting).\n"
         "# blankSeconds: how long blanking a CD-RW takes.\n"
         "rate=0\nblankSeconds=0\n";
  for (const DriveConfig& drive : drives) out << driveLine(drive) << "\n";
  replaceFile(configPath(directory), out.str());
  // Each drive starts with a closed tray, holding a fresh autoload medium or nothing.
  for (const DriveConfig& drive : drives) {
    DriveState state;
    if (drive.autoload) state.medium = Medium::fresh(*drive.autoload);
    state.write(directory + "/" + drive.name() + ".state");
  }
}

// Appends to the drive list, so it is meant to run once per object. A drive's index is its
// position among the "drive" lines.
void SimSet::readConfiguration() {
  std::string path = configPath(dir);
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> words = splitQuoted(line);
    if (words.empty() || words[0][0] == '#') continue;
    if (words[0] == "drive") {
      driveList.push_back(parseDrive(words, static_cast<int>(driveList.size()), path));
    } else if (startsWith(words[0], "rate=")) {
      mbPerSecond = std::atof(words[0].c_str() + 5);
    } else if (startsWith(words[0], "blankSeconds=")) {
      blankDuration = std::atoi(words[0].c_str() + 13);
    } else {
      throw std::runtime_error("unknown line in " + path + ": " + line);
    }
  }
  // Comes after the file so that the environment overrides its rate.
  if (const char* rate = std::getenv("EMBERD_SIM_RATE")) mbPerSecond = std::atof(rate);
}

// Reads the rate afresh on each call, so an edit of the file takes effect in the middle of a
// write. A rate from the environment has priority, as at startup.
double SimSet::currentRate() const {
  if (const char* rate = std::getenv("EMBERD_SIM_RATE")) return std::atof(rate);
  std::ifstream in(configPath(dir));
  std::string line;
  while (std::getline(in, line)) {
    if (startsWith(line, "rate=")) return std::atof(line.c_str() + 5);
  }
  return mbPerSecond;  // the file is unreadable now: the rate the tool started with
}

// Waits as long as one megabyte takes at the current rate, in steps of at most 0.1 s so that a
// changed rate is noticed soon. At rate 2 each step completes 0.2 of it, about five steps in all;
// at rate 20 a single pause of 0.05 s is enough. A rate of 0 ends the wait at once.
void SimSet::pauseForFixation() const {
  constexpr double step = 0.1;
  double done = 0;  // the share of the megabyte finished
  for (double rate = currentRate(); rate > 0 && done < 1; rate = currentRate()) {
    const double left = (1 - done) / rate;
    pause(left < step ? left : step);
    done += step * rate;
  }
}

// Accepts the bus address, the raw device or the drive's name. The pointer refers into this
// object's list and must not outlive it.
const DriveConfig* SimSet::find(const std::string& device) const {
  for (const DriveConfig& drive : driveList)
    if (device == drive.bus || device == drive.rawDevice() || device == drive.name()) return &drive;
  return nullptr;
}

const DriveConfig& SimSet::require(const std::string& device) const {
  const DriveConfig* drive = find(device);
  if (!drive) throw std::runtime_error("no simulated drive " + device + " in " + configPath(dir));
  return *drive;
}

// Hold lock() from before this call until after save(), or a change made by another tool in
// between is lost.
DriveState SimSet::load(const DriveConfig& drive) const {
  return DriveState::read(statePath(drive));
}

void SimSet::save(const DriveConfig& drive, const DriveState& state) const {
  state.write(statePath(drive));
}

std::string SimSet::imagePath(const DriveConfig& drive) const {
  return dir + "/" + drive.name() + ".img";
}

std::string SimSet::statePath(const DriveConfig& drive) const {
  return dir + "/" + drive.name() + ".state";
}

// A file of its own is locked because the state file is replaced by a rename, and a lock on it
// would stay with the old file.
DriveLock SimSet::lock(const DriveConfig& drive) const {
  return DriveLock(dir + "/" + drive.name() + ".lock");
}

// Takes the disc out of the drive, keeping a written one under "discs" with its own state file.
// Returns the path of the kept image, or an empty string when nothing was kept. The drive's state
// changes in memory only, so the caller has to save it.
std::string SimSet::archiveDisc(const DriveConfig& drive, DriveState& state) const {
  std::string kept;
  if (state.medium.present() && !state.medium.blank() && fs::exists(imagePath(drive))) {
    fs::create_directories(dir + "/discs");
    for (int n = 1;; ++n) {
      std::string base = dir + "/discs/" + drive.name() + "-" + std::to_string(n);
      // Takes the first free number: with -1 and -2 present, the disc becomes -3.
      if (fs::exists(base + ".img")) continue;
      fs::rename(imagePath(drive), base + ".img");
      DriveState disc;
      disc.medium = state.medium;
      disc.write(base + ".state");
      kept = base + ".img";
      break;
    }
  }
  // After the move this finds nothing; otherwise it clears an image left by a disc that was not
  // kept.
  fs::remove(imagePath(drive));
  state.medium = Medium{};
  return kept;
}

// Makes a usable disc ready in a drive with autoload: a written one is archived and replaced by a
// fresh one, while a blank one stays. Without autoload nothing changes, not even the tray.
void SimSet::applyAutoload(const DriveConfig& drive, DriveState& state) const {
  if (!drive.autoload) return;
  if (state.medium.present() && !state.medium.blank()) archiveDisc(drive, state);
  // archiveDisc() leaves the drive empty, so this also loads the successor of a disc just
  // archived.
  if (!state.medium.present()) state.medium = Medium::fresh(*drive.autoload);
  state.trayOpen = false;
}

}  // namespace emberd
