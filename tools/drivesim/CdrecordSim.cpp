// The simulated CD writing tool: bus scan, inquiry, writing, blanking and the medium queries on the
// simulated drives.
#include "CdrecordSim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include "MediumImage.h"
#include "SimText.h"
#include "ToolOutput.h"

namespace emberd {

namespace {

// Answers one command line of a CD writing tool. run() turns the words into fields, serves the
// actions that need no drive, then finds and locks the drive and hands over to one handler. A
// handler loads the drive's state, prints the tool's lines and saves what it changed, while the
// disc's bytes lie in the drive's image file. A write resolves its sources, checks the medium,
// copies each track into the image and records the session last, so a failed write leaves the
// track list as it was. Dummy runs take the same path without touching the image.
constexpr double kShortGraceSeconds = 0.3;

/// The pause after "Last chance to quit" when writing without waiting: kShortGraceSeconds, or
/// the seconds in EMBERD_SIM_GRACE (0 for none, as the benchmarks use it to time the write
/// alone).
double shortGraceSeconds() {
  const char* seconds = std::getenv("EMBERD_SIM_GRACE");
  // An empty value counts as unset. Text that is not a number reads as 0, and a negative number is
  // raised to 0, so the pause is never negative.
  return seconds && *seconds ? std::max(0.0, std::atof(seconds)) : kShortGraceSeconds;
}

constexpr const char* toolName = "Cdrecord-Sim";
constexpr const char* toolVersion = "3.02";
constexpr long megabyte = 1024 * 1024;
// The data of a .wav file is taken to begin at this fixed offset; the header's own fields are not
// read.
constexpr long wavHeaderBytes = 44;
// Eight of these pieces make up one megabyte, the unit of the progress lines.
constexpr long copyPieceBytes = 128 * 1024;

/// The buffer of a track copy. Page-aligned: the kernel's copies into and out of a buffer that
/// is not (as a large malloc block is not) take about twice as long on some processors.
struct alignas(4096) CopyPiece {
  // The alignment belongs to the struct, so that std::make_unique allocates with it; a plain char
  // array would not carry it.
  char bytes[copyPieceBytes];
};

// Options that take no value and change nothing in the simulation.
const char* const ignoredOptions[] = {
    "-tao",       "-raw",        "-raw96r",  "-raw96p", "-raw16",    "-force",   "-immed",
    "-nofix",     "-fix",        "-swab",    "-text",   "-clone",    "-useinfo", "-s",
    "-silent",    "-packet",     "-noclose", "-nopad",  "-xa",       "-xa1",     "-xa2",
    "-mode2",     "-cdi",        "-isrc",    "-preemp", "-nopreemp", "-copy",    "-nocopy",
    "-setdropts", "-checkdrive", "-prcap",   "-reset",  "-abort",    "-overburn"};
// Options with a value ("name=value") that change nothing in the simulation.
const char* const ignoredValueOptions[] = {
    "driveropts=", "fs=",    "ts=",       "timeout=", "debug=",     "kdebug=", "minbuf=", "mcn=",
    "isrc=",       "index=", "textfile=", "cuefile=", "defpregap=", "pregap=", "pktsize="};

const char* const helpText[] = {
    "Usage: cdrecord-dummy [options] track1...trackn",
    "Options:",
    "\t-version\tprint version information and exit",
    "\tdev=target\tSCSI target to use as CD/DVD-Recorder",
    "\tgracetime=#\tset the grace time before starting to write to #.",
    "\ttimeout=#\tset the default SCSI command timeout to #.",
    "\tdebug=#,-d\tSet to # or increment misc debug level",
    "\t-verbose,-v\tincrement general verbose level by one",
    "\t-Verbose,-V\tincrement SCSI command transport verbose level by one",
    "\t-silent,-s\tdo not print status of failed SCSI commands",
    "\tdriveropts=opt\topt= one or more driver specific options",
    "\t-dummy\t\tdo everything with laser turned off",
    "\t-multi\t\tgenerate a TOC that allows multi session",
    "\t-msinfo\t\tretrieve multi session info for mkisofs >= 1.10",
    "\t-toc\t\tretrieve and print TOC/PMA data",
    "\t-atip\t\tretrieve and print ATIP data",
    "\t-scanbus\tscan the SCSI bus and exit",
    "\t-inq\t\tdo an inquiry for the drive and exit",
    "\t-eject\t\teject the disk after doing the work",
    "\t-load\t\tload the disk and exit (works only with tray loader)",
    "\tblank=type\tblank a CD-RW disc (see blank=help)",
    "\tspeed=#\t\tset speed of drive",
    "\t-dao\t\tWrite disk in SAO mode.",
    "\t-waiti\t\twait until input is available before opening SCSI",
    "\t-overburn\tallow to write more than the official size of a medium",
    "\t-data\t\tSubsequent tracks are CD-ROM data mode 1 (default)",
    "\t-audio\t\tSubsequent tracks are CD-DA audio tracks",
    "\t-pad\t\tPad data tracks with 15 zeroed sectors",
    "\t\t\tPad audio tracks to a multiple of 2352 bytes",
    "\tpadsize=#\tAmount of padding for next track",
    "\ttsize=#\t\tannounces exact size of next track",
    "\t-isosize\tUse iso9660 file system size for next data track",
};

// All of these are accepted, but only "session" can change what is erased; "all" differs from the
// rest just in the line printed.
const char* const blankModes[] = {"all",   "disc",      "disk",   "fast",    "minimal",
                                  "track", "unreserve", "trtail", "unclose", "session"};

// Comparing a std::string with a C string compares the text, not the pointers, so a word from the
// command line can match a literal.
bool contains(const char* const* begin, const char* const* end, const std::string& word) {
  return std::find_if(begin, end, [&](const char* option) { return word == option; }) != end;
}

// Checks the name only; whatever follows the equals sign, even nothing, is ignored.
bool hasValuePrefix(const std::string& word) {
  for (const char* prefix : ignoredValueOptions)
    if (startsWith(word, prefix)) return true;
  return false;
}

bool isAudioPath(const std::string& path) {
  return endsWith(path, ".wav") || endsWith(path, ".au");
}

// `format` must take exactly three int values: bus, target and lun. A part missing from the
// drive's bus text stays 0, and a result longer than 127 characters is cut.
std::string busText(const DriveConfig& drive, const char* format) {
  int bus = 0, target = 0, lun = 0;
  std::sscanf(drive.bus.c_str(), "%d,%d,%d", &bus, &target, &lun);
  char text[128];
  std::snprintf(text, sizeof text, format, bus, target, lun);
  return text;
}

// The address of block `blocks` as the tool prints it: counted after the 150 frames of pregap.
std::string msf(long blocks) { return msfText(blocks + 150); }

}  // namespace

CdrecordSim::CdrecordSim(const SimSet& simSet, std::vector<std::string> arguments)
    : set(simSet), args(std::move(arguments)) {}

int CdrecordSim::run() {
  try {
    parseArguments();
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "cdrecord: %s\n", error.what());
    return 1;
  }
  // The version, the help and the bus scan come before the device checks because they work without
  // dev=.
  if (action == "-version") {
    say("%s %s (x86_64-pc-linux-gnu) Emberd drive simulator, drives in %s", toolName, toolVersion,
        set.directory().c_str());
    return 0;
  }
  if (action == "-help") {
    for (const char* line : helpText) say("%s", line);
    return 0;
  }
  if (action == "-scanbus") return scanBus();
  if (device.empty()) {
    say("cdrecord: No target specified (use dev=bus,target,lun).");
    return 1;
  }
  // Checked here because the handlers reach the drive through drive(), which requires that it
  // exists.
  if (!set.find(device)) {
    say("cdrecord: No such device: %s (not a simulated drive in %s).", device.c_str(),
        set.directory().c_str());
    say("cdrecord: Cannot open SCSI driver!");
    return 255;
  }
  // Held until run() returns, so a handler's load, change and save form one step for other
  // processes that take this lock. The handlers, and eject() when they call it, rely on it and
  // take no lock of their own.
  DriveLock lock = set.lock(drive());
  if (action == "-inq") return inquire();
  if (action == "-atip") return readATIP();
  if (action == "-toc") return readTOC();
  if (action == "-msinfo") return readMultiSessionInfo();
  if (action == "blank") return blank();
  // Tracks are tested before -load and -eject: with tracks, -eject means opening the tray after
  // the write, and only alone does it become the action itself.
  if (!tracks.empty()) return write();
  if (loadOnly) return load();
  if (ejectAfter) return eject();
  say("cdrecord: No tracks specified. Need at least one.");
  return 1;
}

// Reads the words from left to right, so position matters: -audio and -data hold for the tracks
// after them until the other one appears, while tsize= and padsize= hold for the next track only.
// A bad word or value throws, which run() turns into a message and status 1 before any drive is
// touched.
void CdrecordSim::parseArguments() {
  bool audioMode = false;
  bool padNext = false;
  for (const std::string& word : args) {
    if (word == "-version" || word == "-help" || word == "-scanbus" || word == "-inq" ||
        word == "-atip" || word == "-toc" || word == "-msinfo") {
      // The first action named wins; later ones are accepted but ignored.
      if (action.empty()) action = word;
    } else if (startsWith(word, "dev=")) {
      device = word.substr(4);
    } else if (startsWith(word, "speed=")) {
      auto value = parseInteger(word.substr(6));
      if (!value || *value < 0) throw std::runtime_error("Bad speed option: " + word);
      speed = static_cast<int>(*value);
    } else if (startsWith(word, "gracetime=")) {
      auto value = parseInteger(word.substr(10));
      if (!value || *value < 0) throw std::runtime_error("Bad gracetime option: " + word);
      gracetime = static_cast<int>(*value);
    } else if (startsWith(word, "blank=")) {
      blankMode = word.substr(6);
      if (action.empty()) action = "blank";
    } else if (startsWith(word, "tsize=")) {
      tsize = parseSize(word.substr(6));
      if (!tsize) throw std::runtime_error("Bad track size option: " + word);
    } else if (startsWith(word, "padsize=")) {
      auto bytes = parseSize(word.substr(8));
      if (!bytes) throw std::runtime_error("Bad padsize option: " + word);
      // Rounds up to whole blocks: with blocks of 2048 bytes, padsize=3000 gives (3000 + 2047) /
      // 2048 = 2.
      padsize = static_cast<long>((*bytes + MediumImage::blockBytes - 1) / MediumImage::blockBytes);
    } else if (word == "-v" || word == "-verbose" || word == "-vv") {
      verbose = true;
    } else if (word == "-V" || word == "-Verbose" || word == "-VV") {
      scsiTrace = true;
    } else if (word == "-dummy") {
      dummy = true;
    } else if (word == "-multi") {
      multi = true;
    } else if (word == "-dao" || word == "-sao") {
      dao = true;
    } else if (word == "-overburn") {
      overburn = true;
    } else if (word == "-eject") {
      ejectAfter = true;
    } else if (word == "-load") {
      loadOnly = true;
    } else if (word == "-waiti") {
      waitInput = true;
    } else if (word == "-isosize") {
      isosize = true;
    } else if (word == "-data") {
      audioMode = false;
    } else if (word == "-audio") {
      audioMode = true;
    } else if (word == "-pad") {
      padNext = true;
    } else if (contains(std::begin(ignoredOptions), std::end(ignoredOptions), word) ||
               hasValuePrefix(word)) {
      // accepted, without effect on a simulated drive
    } else if (word == "-" || word[0] != '-') {
      // A word with an equals sign that matched no option above is taken for a mistyped option,
      // unless it holds a slash. A file called a=b.iso must therefore be given as ./a=b.iso.
      if (word.find('=') != std::string::npos && word != "-" && !std::strchr(word.c_str(), '/'))
        throw std::runtime_error("Bad Option: " + word + ".");
      TrackSource track;
      track.path = word;
      // A .wav or .au name makes the track audio even after -data.
      track.audio = audioMode || isAudioPath(word);
      track.pad = padNext;
      if (tsize) track.bytes = *tsize;
      track.padBlocks = padsize;
      // Used up by this track; without the reset the next track would inherit its size and
      // padding.
      tsize.reset();
      padsize = 0;
      tracks.push_back(track);
    } else {
      throw std::runtime_error("Bad Option: " + word + ".");
    }
  }
}

// Looks the drive up on each call. Valid only after run() has found the device.
const DriveConfig& CdrecordSim::drive() const { return set.require(device); }

int CdrecordSim::scanBus() const {
  say("%s %s (x86_64-pc-linux-gnu) Emberd drive simulator", toolName, toolVersion);
  say("Using libscg version 'emberd-sim'.");
  // The map sorts the buses by number, while the drives of one bus keep the order of the set.
  std::map<int, std::vector<const DriveConfig*>> buses;
  for (const DriveConfig& drive : set.drives()) {
    int bus = 0;
    std::sscanf(drive.bus.c_str(), "%d", &bus);
    buses[bus].push_back(&drive);
  }
  for (const auto& [bus, drives] : buses) {
    say("scsibus%d:", bus);
    for (const DriveConfig* drive : drives) {
      int b = 0, target = 0, lun = 0;
      std::sscanf(drive->bus.c_str(), "%d,%d,%d", &b, &target, &lun);
      // The number before the bracket joins bus and target: bus 1, target 2 gives 102. The widths
      // pad or cut the names to 8, 16 and 4 characters, so the columns stay fixed for a program
      // that parses them.
      say("\t%s\t%3d) '%-8.8s' '%-16.16s' '%-4.4s' Removable CD-ROM", drive->bus.c_str(),
          bus * 100 + target, drive->vendor.c_str(), drive->model.c_str(), drive->revision.c_str());
    }
  }
  return 0;
}

// The first line is printed in any case, the details about the bus only with -v.
void CdrecordSim::printBanner() const {
  say("%s %s (x86_64-pc-linux-gnu) Emberd drive simulator", toolName, toolVersion);
  if (!verbose) return;
  say("TOC Type: 1 = CD-ROM");
  say("scsidev: '%s'", device.c_str());
  say("%s", busText(drive(), "scsibus: %d target: %d lun: %d").c_str());
  say("Using libscg version 'emberd-sim'.");
  say("SCSI buffer size: 64512");
}

void CdrecordSim::printInquiry() const {
  const DriveConfig& d = drive();
  say("Device type    : Removable CD-ROM");
  say("Version        : 0");
  say("Response Format: 2");
  say("Capabilities   : ");
  say("Vendor_info    : '%-8.8s'", d.vendor.c_str());
  say("Identifikation : '%-16.16s'", d.model.c_str());
  say("Revision       : '%-4.4s'", d.revision.c_str());
  say("Device seems to be: Generic mmc2 DVD-R/DVD-RW.");
}

void CdrecordSim::printDriverLines() const {
  say("Using generic SCSI-3/mmc   CD-R/CD-RW driver (mmc_cdr).");
  say("Driver flags   : MMC-3 SWABAUDIO BURNFREE ");
  say("Supported modes: TAO PACKET SAO SAO/R96P SAO/R96R RAW/R16 RAW/R96P RAW/R96R");
  say("Drive buf size : 1183744 = 1156 KB");
  say("FIFO size      : 4194304 = 4096 KB");
}

// Only prints what a real tool would show of a SCSI command; nothing is sent to a device.
void CdrecordSim::printCommand(const char* name, const char* cdb) const {
  say("Executing '%s' command on %s timeout 40s", name,
      busText(drive(), "Bus %d Target %d Lun %d").c_str());
  say("CDB:  %s", cdb);
}

// Prints the sense data twice, as raw bytes and as text, from the same values. Key 2 with code 3A
// and qualifier 02 puts 02 in the third byte and 3A 02 in the thirteenth and fourteenth.
void CdrecordSim::printSense(int key, const char* keyText, int code, int qualifier,
                             const char* text) const {
  say("status: 0x2 (CHECK CONDITION)");
  say("Sense Bytes: 70 00 %02X 00 00 00 00 0A 00 00 00 00 %02X %02X 00 00", key, code, qualifier);
  say("Sense Key: 0x%X %s, Segment 0", key, keyText);
  say("Sense Code: 0x%02X Qual 0x%02X (%s) Fru 0x0", code, qualifier, text);
  say("Sense flags: Blk 0 (not valid) ");
}

// The qualifier tells an open tray (02) from a closed, empty one (01), so a caller can see from
// the trace which of the two it met.
void CdrecordSim::printNoMediumTrace(const DriveState& state) const {
  printCommand("test unit ready", "00 00 00 00 00 00");
  if (state.trayOpen)
    printSense(2, "Not Ready", 0x3A, 0x02, "medium not present - tray open");
  else
    printSense(2, "Not Ready", 0x3A, 0x01, "medium not present - tray closed");
  say("cmd finished after 0.001s timeout 40s");
}

// Closes an open tray as a real drive does when a command needs the disc, and saves that at once,
// so it holds even if the command then fails. An autoload drive gets a fresh disc here only if its
// tray was open; an empty drive whose tray is already closed stays empty.
DriveState CdrecordSim::loadForUse() {
  DriveState state = set.load(drive());
  if (state.trayOpen) {
    state.trayOpen = false;
    if (drive().autoload && !state.medium.present())
      state.medium = Medium::fresh(*drive().autoload);
    set.save(drive(), state);
  }
  return state;
}

int CdrecordSim::inquire() {
  // Uses set.load() and not loadForUse(), so that an inquiry leaves the open tray of a drive
  // without autoload open.
  DriveState state = set.load(drive());
  // The disc robot keeps its writer fed: it takes the disc out of an open tray, puts a fresh
  // blank one in and closes the tray, and fills an empty drive.
  if (drive().autoload && (state.trayOpen || !state.medium.present())) {
    set.applyAutoload(drive(), state);
    set.save(drive(), state);
  }
  printBanner();
  if (scsiTrace) {
    printCommand("inquiry", "12 00 00 00 24 00");
    say("cmd finished after 0.000s timeout 40s");
    // With -V the trace also shows whether a disc is ready, which the inquiry lines alone do not
    // tell.
    if (state.medium.present() && !state.trayOpen) {
      printCommand("test unit ready", "00 00 00 00 00 00");
      say("cmd finished after 0.000s timeout 40s");
    } else {
      printNoMediumTrace(state);
    }
  }
  printInquiry();
  return 0;
}

// Loads the state afresh and saves it with the tray open. A handler that ends by calling this must
// save its own changes first, or they are lost.
int CdrecordSim::eject() {
  DriveState state = set.load(drive());
  state.trayOpen = true;
  set.save(drive(), state);
  if (verbose) printBanner();
  return 0;
}

// Unlike loadForUse(), this fills an empty autoload drive even when its tray was already closed.
int CdrecordSim::load() {
  DriveState state = set.load(drive());
  state.trayOpen = false;
  if (drive().autoload && !state.medium.present()) state.medium = Medium::fresh(*drive().autoload);
  set.save(drive(), state);
  if (verbose) printBanner();
  return 0;
}

// DVD and BD media and pressed discs have no ATIP and leave early with their own line; recordable
// CDs get the full list, in which only the erasable line and the lead-out depend on the medium.
void CdrecordSim::printATIP(const Medium& medium) const {
  if (medium.forDVDTools()) {
    say("Found %s media without ATIP.", medium.isBD() ? "BD" : "DVD+");
    say("Manuf. index: -1");
    return;
  }
  if (medium.kind == MediumKind::cdrom) {
    say("cdrecord: Cannot read ATIP: pressed disc.");
    return;
  }
  say("ATIP info from disk:");
  say("  Indicated writing power: 4");
  say("  Is not unrestricted");
  say("  %s", medium.erasable() ? "Is erasable" : "Is not erasable");
  say("  Disk sub type: Medium Type A, high Beta category (A+) (3)");
  say("  ATIP start of lead in:  -11634 (97:26/66)");
  // The lead-out begins where the capacity ends. A capacity of 360000 blocks is printed as the
  // time of frame 360150, which at 75 frames a second is 80 minutes and 2 seconds.
  say("  ATIP start of lead out: %ld (%s)", medium.capacity, msf(medium.capacity).c_str());
  say("Disk type:    Short strategy type (Phthalocyanine or similar)");
  say("Manuf. index: 3");
  say("Manufacturer: Emberd Simulated Media");
}

// A blank disc is no error here, as the ATIP is there before the first write; only a drive without
// a disc fails.
int CdrecordSim::readATIP() {
  DriveState state = loadForUse();
  printBanner();
  if (!state.medium.present()) {
    printNoMediumTrace(state);
    say("cdrecord: No disk / Wrong disk!");
    return 255;
  }
  printATIP(state.medium);
  if (ejectAfter) eject();
  return 0;
}

int CdrecordSim::readTOC() {
  DriveState state = loadForUse();
  printBanner();
  const Medium& medium = state.medium;
  if (!medium.present()) {
    printNoMediumTrace(state);
    say("cdrecord: No disk / Wrong disk!");
    return 255;
  }
  // A blank disc has no table of contents, so the query fails. This return also guards the calls
  // to tracks.back() below, which need at least one track.
  if (medium.blank()) {
    say("cdrecord: Input/output error. read toc: scsi sendcmd: no error");
    say("cdrecord: Cannot read TOC header");
    say("cdrecord: Cannot read TOC/PMA");
    return 255;
  }
  say("first: 1 last %d", medium.tracks.back().number);
  // The number in brackets is the address in quarter blocks, 512 bytes each for a 2048-byte block:
  // block 1000 gives 4000. Control 4 marks a data track, 0 an audio track.
  for (const Track& track : medium.tracks)
    say("track: %3d lba: %9ld (%9ld) %s adr: 1 control: %d mode: %d", track.number, track.start,
        track.start * 4, msf(track.start).c_str(), track.audio ? 0 : 4, track.audio ? 0 : 1);
  // The lead-out starts right after the used blocks and takes its control value from the last
  // track.
  long leadOut = medium.usedBlocks();
  say("track:lout lba: %9ld (%9ld) %s adr: 1 control: %d mode: -1", leadOut, leadOut * 4,
      msf(leadOut).c_str(), medium.tracks.back().audio ? 0 : 4);
  return 0;
}

int CdrecordSim::readMultiSessionInfo() {
  DriveState state = loadForUse();
  const Medium& medium = state.medium;
  if (!medium.present()) {
    printNoMediumTrace(state);
    say("cdrecord: No disk / Wrong disk!");
    return 255;
  }
  // A closed or pressed disc takes no further session, so there is no next address to give.
  if (medium.closed || medium.kind == MediumKind::cdrom) {
    say("cdrecord: Cannot read first writable address");
    return 255;
  }
  // The pair that mkisofs takes with -C: where the last session starts and where the next one
  // will. The line holds nothing else, so a caller can pass it on unchanged.
  say("%ld,%ld", medium.lastSessionStart(), medium.nextWritable());
  return 0;
}

// A speed of 0 or one above the drive's own gives the drive's speed. On a drive with speed 48,
// speed=8 gives 8, while speed=52 and speed=0 both give 48.
int CdrecordSim::writeSpeed() const {
  int best = drive().speed;
  return speed > 0 && speed < best ? speed : best;
}

int CdrecordSim::blank() {
  // The help and the check of the mode come before loadForUse(), so neither closes a tray.
  if (blankMode == "help") {
    say("Blanking options:");
    for (const char* mode : blankModes) say("\t%s", mode);
    return 1;  // listing the modes blanks nothing
  }
  if (!contains(std::begin(blankModes), std::end(blankModes), blankMode)) {
    say("cdrecord: Bad blanking mode '%s'.", blankMode.c_str());
    return 1;
  }
  DriveState state = loadForUse();
  printBanner();
  if (verbose) {
    printInquiry();
    printDriverLines();
  }
  Medium& medium = state.medium;
  if (!medium.present()) {
    printNoMediumTrace(state);
    say("cdrecord: No disk / Wrong disk!");
    return 255;
  }
  if (medium.forDVDTools()) {
    printATIP(medium);
    say("cdrecord: Found DVD+ media but DVD+R/DVD+RW support code is missing.");
    return 255;
  }
  say("Current Secsize: 2048");
  printATIP(medium);
  say("Blocks total: %ld Blocks current: %ld Blocks remaining: %ld", medium.capacity,
      medium.freeBlocks(), medium.freeBlocks());
  say("Starting to write CD/DVD at speed %d.0 in %s BLANK mode for single session.", writeSpeed(),
      dummy ? "dummy" : "real");
  say("Last chance to quit, starting %s write in %4d seconds.", dummy ? "dummy" : "real",
      gracetime);
  // At rate 0 there is no grace at all here, whereas write() keeps a short one even then.
  if (set.rate() > 0) pause(gracetime);
  // Tested after the grace time, so a CD-R fails at the blank command itself, with the sense data
  // of a refused command.
  if (!medium.erasable()) {
    printCommand("blank unit", "A1 00 00 00 00 00 00 00 00 00 00 00");
    printSense(5, "Illegal Request", 0x30, 0x05, "cannot write medium - incompatible format");
    say("cmd finished after 0.001s timeout 40s");
    say("cdrecord: Cannot blank disk, aborting.");
    return 255;
  }
  say("Blanking %s", blankMode == "session" ? "last session"
                     : blankMode == "all"   ? "entire disk"
                                            : "PMA, TOC, pregap");
  // A dummy run waits as long as a real one; only the change below is left out.
  pause(set.blankSeconds());
  if (!dummy) {
    // With more than one session only the last one's tracks go, and the image file stays because
    // it also holds the earlier sessions. With a single session this mode clears the disc like the
    // others, and the image is deleted.
    if (blankMode == "session" && medium.sessions() > 1) {
      // commitSession() numbers each new session one above the count, so the count is also the
      // last session's number. It is read before the erase starts to change the tracks.
      int last = medium.sessions();
      std::erase_if(medium.tracks, [last](const Track& track) { return track.session == last; });
    } else {
      medium.tracks.clear();
      ::unlink(set.imagePath(drive()).c_str());
    }
    // Opens the disc again, so that even one finished without -multi can take a new session.
    medium.closed = false;
    set.save(drive(), state);
  }
  say("Blanking time:   %d.000s", set.blankSeconds());
  if (ejectAfter) eject();
  return 0;
}

// Turns each track's path into a readable file and settles its size. It changes only the track
// list, so write() calls it first and a bad source stops the run before the drive's state is
// loaded. Returns false after printing the reason.
bool CdrecordSim::prepareTracks() {
  for (TrackSource& track : tracks) {
    std::string path = track.path;
    // A simulated drive named as a track stands for its disc, so its image file is read.
    if (const DriveConfig* source = set.find(path)) path = set.imagePath(*source);
    track.path = path;
    // Standard input has no size to ask for. Its size stays as tsize= gave it, or negative for
    // unknown.
    if (path == "-") {
      if (isosize) {
        say("cdrecord: Cannot use -isosize with standard input.");
        return false;
      }
      continue;
    }
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
      say("cdrecord: No such file or directory. Cannot open '%s'.", path.c_str());
      return false;
    }
    if (isosize) {
      auto blocks = MediumImage::isoBlocks(path);
      if (!blocks) {
        say("cdrecord: No ISO 9660 file system in '%s' (-isosize).", path.c_str());
        return false;
      }
      // The file system's size replaces both tsize= and the file's length, so padding behind the
      // file system is not written.
      track.bytes = *blocks * MediumImage::blockBytes;
    } else if (track.bytes < 0) {
      // Reached only when no size was given. A .wav file of 1000044 bytes counts as 1000000 bytes
      // of sound; one shorter than its header counts as empty.
      track.bytes = info.st_size - (track.audio && endsWith(path, ".wav") ? wavHeaderBytes : 0);
      if (track.bytes < 0) track.bytes = 0;
    }
  }
  return true;
}

// Copies one track into the drive's image from sector `start` on, pads it to whole sectors and
// returns its length in `blocks`, which is set only on success. On failure the message is already
// printed, and bytes written so far stay in the image without a track that names them.
bool CdrecordSim::copyTrack(const TrackSource& source, int number, long start, long sectorBytes,
                            long& blocks) {
  int in = source.path == "-" ? STDIN_FILENO : ::open(source.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    say("cdrecord: Cannot open '%s'.", source.path.c_str());
    return false;
  }
  if (source.audio && endsWith(source.path, ".wav")) ::lseek(in, wavHeaderBytes, SEEK_SET);
  int out = -1;
  // In a dummy run `out` stays -1: the source is still read to its end at the same pace, but
  // nothing is written.
  if (!dummy) {
    // Opened without O_TRUNC, because the image also holds the earlier sessions, which a new
    // session must keep.
    out = ::open(set.imagePath(drive()).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (out < 0) {
      say("cdrecord: Cannot write the image of %s.", device.c_str());
      if (in != STDIN_FILENO) ::close(in);
      return false;
    }
  }
  long totalMB = source.bytes >= 0 ? static_cast<long>(source.bytes / megabyte) : -1;
  // The data moves in pieces that stay in the processor's cache, each written as it comes;
  // the progress lines still count whole megabytes.
  auto piece = std::make_unique<CopyPiece>();
  long long written = 0;
  long long limit = source.bytes >= 0 ? source.bytes : -1;
  bool ok = true;
  while (limit < 0 || written < limit) {
    // A full megabyte, or what is left of a known size. With 10.5 MB the last round asks for half
    // a megabyte.
    long long want = megabyte;
    if (limit >= 0 && want > limit - written) want = limit - written;
    long long got = 0;
    // Read may return less than asked, above all from a pipe, so the pieces are added up until the
    // megabyte is full or the input ends.
    while (got < want) {
      size_t room = static_cast<size_t>(std::min<long long>(want - got, copyPieceBytes));
      ssize_t n = ::read(in, piece->bytes, room);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // The offset is the track's start plus the finished megabytes plus this one's bytes. With
      // sectors of 2048 bytes, start 1000, one megabyte done and one piece in, it is 2048000 +
      // 1048576 + 131072 = 3227648. pwrite takes it directly, so no file position needs keeping.
      if (out >= 0 && pwrite(out, piece->bytes, static_cast<size_t>(n),
                             start * sectorBytes + written + got) != n) {
        say("cdrecord: Write error on the image of %s.", device.c_str());
        ok = false;
        break;
      }
      got += n;
    }
    // Nothing read means that the input ended exactly on a megabyte; leaving here avoids repeating
    // the last progress line.
    if (!ok || got == 0) break;
    written += got;
    // The megabyte takes its time at the drive's pace before the line reports it written.
    if (double rate = set.currentRate(); rate > 0)
      pause(static_cast<double>(got) / megabyte / rate);
    // For a known size the line for the last megabyte is held back, since the closing line after
    // the padding reports it: a track of 10 MB prints 1 to 9 here and 10 there.
    long doneMB = static_cast<long>(written / megabyte);
    if (totalMB >= 0 && doneMB < totalMB)
      say("Track %02d: %4ld of %4ld MB written (fifo 100%%) [buf  99%%]  %d.0x.", number, doneMB,
          totalMB, writeSpeed());
    else if (totalMB < 0)
      say("Track %02d: %4ld MB written (fifo 100%%) [buf  99%%]  %d.0x.", number, doneMB,
          writeSpeed());
    // A short megabyte was the last one, so no further read is needed.
    if (got < want) break;
  }
  if (in != STDIN_FILENO) ::close(in);
  // Only a known size can be missed; with an unknown size the end of the input is simply the end
  // of the track.
  if (ok && limit >= 0 && written < limit) {
    say("cdrecord: Input buffer error, aborting: short read (%lld of %lld bytes).", written, limit);
    ok = false;
  }
  // Pad to a whole sector, then add the requested padding blocks.
  long long padded = (written + sectorBytes - 1) / sectorBytes * sectorBytes;
  // The gap to the next sector boundary plus the padsize= blocks. For 5000 bytes in audio sectors
  // of 2352 the boundary is 7056, so 2056 zero bytes follow.
  long long padBytes = padded - written + source.padBlocks * MediumImage::blockBytes;
  if (out >= 0 && ok && padBytes > 0) {
    // The zeros are written out rather than left as a gap, because the image is not truncated and
    // could hold older bytes at this place.
    std::vector<char> zeros(static_cast<size_t>(padBytes), 0);
    if (pwrite(out, zeros.data(), zeros.size(), start * sectorBytes + written) != padBytes)
      ok = false;
  }
  if (out >= 0) ::close(out);
  if (!ok) return false;
  long long total = written + padBytes;
  // write() uses this count to place the next track and to check the capacity, so it includes the
  // padding.
  blocks = static_cast<long>(total / sectorBytes);
  say("Track %02d: %4lld of %4lld MB written.", number, total / megabyte, total / megabyte);
  say("Track %02d: Total bytes read/written: %lld/%lld (%ld sectors).", number, total, total,
      blocks);
  return true;
}

// Adds the written tracks to the medium as one new session. `blocks` must hold one length for each
// entry of `tracks`, in the same order, and `start` must be the sector at which the first was
// copied. It changes the state only in memory; the caller saves it.
void CdrecordSim::commitSession(DriveState& state, long start,
                                const std::vector<long>& blocks) const {
  Medium& medium = state.medium;
  int session = medium.sessions() + 1;
  // Track numbers run on across sessions: after a first session with tracks 1 and 2, the next one
  // begins with 3.
  int number = medium.tracks.empty() ? 1 : medium.tracks.back().number + 1;
  long at = start;
  for (size_t i = 0; i < blocks.size(); ++i) {
    Track track;
    track.number = number++;
    track.audio = tracks[i].audio;
    track.start = at;
    track.blocks = blocks[i];
    track.session = session;
    medium.tracks.push_back(track);
    // Tracks lie back to back, just as write() placed them in the image.
    at += blocks[i];
  }
  // Without -multi the disc is closed, and later writes and -msinfo are refused until it is
  // blanked.
  medium.closed = !multi;
  if (!tracks.front().audio) MediumImage::exposeLastSession(set.imagePath(drive()), start);
}

int CdrecordSim::write() {
  if (!prepareTracks()) return 255;
  // run() calls this only with at least one track, so front() exists. The first track's kind
  // decides the sector size for the whole session, which is why a mix is refused.
  bool audio = tracks.front().audio;
  for (const TrackSource& track : tracks)
    if (track.audio != audio) {
      say("cdrecord: The simulator does not write audio and data tracks in one session.");
      return 255;
    }
  DriveState state = loadForUse();
  Medium& medium = state.medium;
  printBanner();
  if (verbose) {
    printInquiry();
    printDriverLines();
  }
  if (!medium.present()) {
    printNoMediumTrace(state);
    say("cdrecord: No disk / Wrong disk!");
    return 255;
  }
  long sectorBytes = audio ? MediumImage::audioSectorBytes : MediumImage::blockBytes;
  long long totalBytes = 0;
  // One track of unknown length, such as standard input without tsize=, leaves the total open. The
  // size check before the write is then skipped, and the one after each copy has to catch an
  // overrun.
  bool sizeKnown = true;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const TrackSource& track = tracks[i];
    if (track.bytes < 0) {
      sizeKnown = false;
      say("Track %02zu: %s  unknown length", i + 1, track.audio ? "audio" : "data ");
    } else {
      say("Track %02zu: %s %4lld MB        ", i + 1, track.audio ? "audio" : "data ",
          track.bytes / megabyte);
      totalBytes += track.bytes + track.padBlocks * MediumImage::blockBytes;
    }
  }
  // Rounded up, so a part of a sector counts as a whole one: with sectors of 2048 bytes, 2049
  // bytes need 2.
  long totalBlocks = static_cast<long>((totalBytes + sectorBytes - 1) / sectorBytes);
  if (sizeKnown)
    say("Total size:     %4lld MB (%s) = %ld sectors", totalBytes / megabyte,
        msf(totalBlocks).c_str(), totalBlocks);
  if (medium.forDVDTools()) {
    printATIP(medium);
    say("cdrecord: Found DVD+ media but DVD+R/DVD+RW support code is missing.");
    return 255;
  }
  say("Current Secsize: 2048");
  printATIP(medium);
  if (medium.closed || medium.kind == MediumKind::cdrom) {
    say("cdrecord: Cannot read first writable address");
    return 255;
  }
  // A place in the image is the block number times the sector size. Data and audio sectors differ
  // in size, so a session of the other kind would land at the wrong bytes.
  if (!medium.blank() && medium.tracks.front().audio != audio) {
    say("cdrecord: The simulator does not mix audio and data sessions on one disc.");
    return 255;
  }
  long start = medium.nextWritable();
  long current = medium.freeBlocks();
  say("Blocks total: %ld Blocks current: %ld Blocks remaining: %ld", medium.capacity, current,
      current - totalBlocks);
  // Only warns at this point; the refusal follows after the grace time, unless -overburn allows
  // the write.
  bool tooBig = sizeKnown && totalBlocks > current;
  if (tooBig) say("WARNING: Data may not fit on current disk.");
  say("Starting to write CD/DVD at speed %d.0 in %s %s mode for %s session.", writeSpeed(),
      dummy ? "dummy" : "real", dao ? "SAO" : "TAO", multi ? "multi" : "single");
  say("Last chance to quit, starting %s write in %4d seconds.", dummy ? "dummy" : "real",
      gracetime);
  // Even at full speed a moment of grace stays: the daemon stops a write at this line (to
  // restart it without -multi) and must be able to do so before the disc is changed.
  pause(set.rate() > 0 ? gracetime : shortGraceSeconds());
  if (tooBig && !overburn) {
    say("cdrecord: Data does not fit on current disk.");
    return 255;
  }
  if (waitInput) say("Waiting for data on stdin...");
  say("Waiting for reader process to fill input buffer ... input buffer ready.");
  say("BURN-Free is ON.");
  std::vector<long> blocks;
  long at = start;
  for (size_t i = 0; i < tracks.size(); ++i) {
    say("Starting new track at sector: %ld", at);
    long trackBlocks = 0;
    // Returning here skips the commit and the save, so the disc's track list does not show the
    // failed track or the ones copied before it.
    if (!copyTrack(tracks[i], static_cast<int>(i + 1), at, sectorBytes, trackBlocks)) return 255;
    // Checked after the copy because the length of standard input is known only then. With
    // -overburn the tracks may end up to 4500 blocks past the capacity.
    if (at + trackBlocks > medium.capacity + (overburn ? 4500 : 0)) {
      printCommand("write_g1", "2A 00 00 05 7E 4A 00 00 1F 00");
      printSense(5, "Illegal Request", 0x21, 0x00, "lba out of range");
      say("cmd finished after 0.001s timeout 40s");
      say("cdrecord: A write error occured.");
      return 255;
    }
    blocks.push_back(trackBlocks);
    at += trackBlocks;
  }
  say("Writing  time:    1.000s");
  say("Average write speed %d.0x.", writeSpeed());
  say("Min drive buffer fill was 99%%");
  say("Fixating...");
  // The wait comes before the commit, so a run killed while fixating leaves the disc without the
  // new session.
  set.pauseForFixation();
  say("Fixating time:    1.000s");
  // The session must be saved before the eject below, which loads the state again from the set.
  if (!dummy) {
    commitSession(state, start, blocks);
    set.save(drive(), state);
  }
  if (ejectAfter) eject();
  return 0;
}

}  // namespace emberd
