// The "drivesim" control command: setting up a simulation directory, media and trays, and showing
// the drives.
#include "ControlTool.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "MediumImage.h"
#include "SimSet.h"
#include "SimText.h"

namespace emberd {

namespace fs = std::filesystem;

namespace {

// Each run carries out one subcommand, picked by the first argument, against a simulation
// directory. Apart from init, which creates that directory, the subcommands open the set and look
// up or walk its drives. Those that change a drive follow one order: lock it, load its state,
// alter the copy in memory, save it. Arguments that don't fit a subcommand end in the usage text
// and status 2, while bad counts and medium kinds are thrown as runtime_error for the caller to
// handle.
const char* const usageText =
    "usage: drivesim init DIR [--writers N] [--readers M] [--autoload KIND] [--no-dvd] [--bd]\n"
    "                         [--speed S]\n"
    "                         [--misread TEXT]  the writers' discs read TEXT back changed\n"
    "       drivesim status\n"
    "       drivesim insert DEV KIND [IMAGE]   put a disc in DEV and close the tray;\n"
    "                                         with IMAGE the disc holds that image as one closed "
    "session\n"
    "       drivesim remove DEV                take the disc out (a written one is kept in "
    "DIR/discs)\n"
    "       drivesim eject DEV | load DEV      open or close the tray\n"
    "       drivesim image DEV                 print the path of the image file of the disc in "
    "DEV\n"
    "DEV is a bus text (1,0,0), a raw device (/dev/scd1) or a drive name (drive1);\n"
    "KIND is one of: ";

// Accepts whole numbers from 0 to 10 inclusive, so "10" passes while "11", "-1" and text that
// parseInteger rejects all throw. The range check comes before the cast, so narrowing to int can't
// lose anything.
int parseCount(const std::string& text, const char* what) {
  auto value = parseInteger(text);
  if (!value || *value < 0 || *value > 10)
    throw std::runtime_error(std::string("bad ") + what + ": " + text);
  return static_cast<int>(*value);
}

// Refuses "none" although parseMediumKind may recognise it, because callers pass the result on as
// a disc to be put in a drive.
MediumKind requireKind(const std::string& name) {
  auto kind = parseMediumKind(name);
  if (!kind || *kind == MediumKind::none)
    throw std::runtime_error("unknown medium kind " + name + " (one of " + mediumKindList() + ")");
  return *kind;
}

}  // namespace

ControlTool::ControlTool(std::vector<std::string> arguments) : args(std::move(arguments)) {}

int ControlTool::run() {
  if (args.empty()) return usage();
  const std::string& command = args[0];
  if (command == "init") return init();
  if (command == "status") return status();
  if (command == "insert") return insert();
  if (command == "remove") return remove();
  if (command == "eject" || command == "load") return tray(command == "eject");
  // The argument count is part of the match, so "image" without a device, or with extra words,
  // drops through to the usage text.
  if (command == "image" && args.size() == 2) {
    SimSet set = SimSet::open();
    std::printf("%s\n", set.imagePath(set.require(args[1])).c_str());
    return 0;
  }
  return usage();
}

int ControlTool::usage() const {
  std::fprintf(stderr, "%s%s\n", usageText, mediumKindList().c_str());
  return 2;
}

int ControlTool::init() {
  if (args.size() < 2) return usage();
  SetLayout layout;
  // A value option takes the next argument through ++i: for "init d --writers 2", i is 2, args[3]
  // is parsed and the loop ends at 4. An option that lacks its value matches no branch and reaches
  // the usage text.
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& option = args[i];
    bool hasValue = i + 1 < args.size();
    if (option == "--writers" && hasValue)
      layout.writers = parseCount(args[++i], "writer count");
    else if (option == "--readers" && hasValue)
      layout.readers = parseCount(args[++i], "reader count");
    else if (option == "--autoload" && hasValue)
      layout.autoload = requireKind(args[++i]);
    else if (option == "--speed" && hasValue)
      layout.speed = parseCount(args[++i], "speed");
    else if (option == "--misread" && hasValue && !args[i + 1].empty() &&
             args[i + 1].find('"') == std::string::npos)
      layout.misread = args[++i];
    else if (option == "--no-dvd")
      layout.dvdPlusRW = false;
    else if (option == "--bd")
      layout.bluRay = true;
    else
      return usage();
  }
  // Reached only once every option has been accepted, so a mistyped option leaves no
  // half-configured directory behind.
  SimSet::initialise(args[1], layout);
  return 0;
}

int ControlTool::status() const {
  SimSet set = SimSet::open();
  std::printf("directory %s\n", set.directory().c_str());
  for (const DriveConfig& drive : set.drives()) {
    DriveState state = set.load(drive);
    const Medium& medium = state.medium;
    std::printf("%s %s %s %s '%s' tray=%s medium=%s", drive.name().c_str(), drive.bus.c_str(),
                drive.rawDevice().c_str(), drive.writer ? "writer" : "reader", drive.model.c_str(),
                state.trayOpen ? "open" : "closed", mediumKindName(medium.kind).c_str());
    // An empty drive has no sessions or block counts to show, so its line goes straight on to the
    // autoload kind.
    if (medium.present())
      std::printf(" sessions=%d used=%ld free=%ld%s", medium.sessions(), medium.usedBlocks(),
                  medium.freeBlocks(), medium.closed ? " closed" : "");
    if (drive.autoload) std::printf(" autoload=%s", mediumKindName(*drive.autoload).c_str());
    std::printf("\n");
  }
  return 0;
}

int ControlTool::insert() {
  if (args.size() != 3 && args.size() != 4) return usage();
  SimSet set = SimSet::open();
  const DriveConfig& drive = set.require(args[1]);
  MediumKind kind = requireKind(args[2]);
  DriveLock lock = set.lock(drive);
  DriveState state = set.load(drive);
  // Has to run before the medium is replaced below, while the state still describes the old disc.
  set.archiveDisc(drive, state);
  state.medium = Medium::fresh(kind);
  state.trayOpen = false;
  if (args.size() == 4) {
    const std::string& image = args[3];
    long bytes = static_cast<long>(fs::file_size(image));
    fs::copy_file(image, set.imagePath(drive), fs::copy_options::overwrite_existing);
    Track track;
    // Rounds up so that a partly filled last block is counted: two blocks plus one byte gives
    // three, exactly two blocks stays two.
    track.blocks = (bytes + MediumImage::blockBytes - 1) / MediumImage::blockBytes;
    state.medium.tracks.push_back(track);
    state.medium.closed = true;
  }
  set.save(drive, state);
  return 0;
}

int ControlTool::remove() {
  if (args.size() != 2) return usage();
  SimSet set = SimSet::open();
  const DriveConfig& drive = set.require(args[1]);
  DriveLock lock = set.lock(drive);
  DriveState state = set.load(drive);
  std::string kept = set.archiveDisc(drive, state);
  state.trayOpen = true;
  set.save(drive, state);
  if (!kept.empty()) std::printf("%s\n", kept.c_str());
  return 0;
}

int ControlTool::tray(bool open) {
  if (args.size() != 2) return usage();
  SimSet set = SimSet::open();
  const DriveConfig& drive = set.require(args[1]);
  DriveLock lock = set.lock(drive);
  DriveState state = set.load(drive);
  state.trayOpen = open;
  // Closing the tray of an empty drive that has an autoload kind supplies a fresh disc; a medium
  // already present is kept.
  if (!open && drive.autoload && !state.medium.present())
    state.medium = Medium::fresh(*drive.autoload);
  set.save(drive, state);
  return 0;
}

}  // namespace emberd
