// The simulated CD copying tool: the copy from a simulated reader to a simulated writer, with the
// real tool's lines.
#include "CdrdaoSim.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "MediumImage.h"
#include "SimText.h"
#include "ToolOutput.h"

namespace emberd {

namespace fs = std::filesystem;

namespace {

// Simulates one disc copy. The arguments are read first; then both drives are locked, their states
// loaded and the two discs checked, all before anything changes. The track table and the paced
// progress lines come next, and only then is the reader's image file copied over the writer's and
// both states saved. An error return before that point leaves the stored states and the images as
// they were.
const char* const valueOptions[] = {
    "--speed",  "-v",        "--source-device", "--device",   "--source-driver",
    "--driver", "--buffers", "--paranoia-mode", "--datafile", "--blank-mode"};
// Accepted without effect, apart from --simulate, which the argument loop tests before it looks
// here. These take no following word, unlike the options above.
const char* const flagOptions[] = {"-n",         "--on-the-fly", "--simulate",  "--eject",
                                   "--force",    "--read-raw",   "--reload",    "--keepimage",
                                   "--overburn", "--fast-toc",   "--tao-source"};

template <size_t N>
bool known(const char* const (&list)[N], const std::string& word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

}  // namespace

CdrdaoSim::CdrdaoSim(const SimSet& simSet, std::vector<std::string> arguments)
    : set(simSet), args(std::move(arguments)) {}

int CdrdaoSim::run() {
  say("Cdrdao-Sim version 1.2.4 (Emberd drive simulator)");
  if (args.empty() || args[0] != "copy") {
    say("ERROR: only the \"copy\" command is simulated.");
    return 1;
  }
  std::string sourceName, writerName;
  bool simulate = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    // A value option that is the last word has no value to skip, so it falls through to the
    // illegal option error.
    if (known(valueOptions, word) && i + 1 < args.size()) {
      if (word == "--source-device") sourceName = args[i + 1];
      if (word == "--device") writerName = args[i + 1];
      ++i;
    } else if (word == "--simulate") {
      simulate = true;
    } else if (!known(flagOptions, word)) {
      say("ERROR: Illegal option: %s", word.c_str());
      return 1;
    }
  }
  const DriveConfig* source = set.find(sourceName);
  const DriveConfig* writer = set.find(writerName);
  // Pointers are compared rather than names, because a drive can be named by its device or by its
  // bus text.
  if (!source || !writer || source == writer) {
    say("ERROR: Cannot setup device %s.", !source ? sourceName.c_str() : writerName.c_str());
    return 1;
  }
  // Lock in a fixed order so that two copies between the same drives cannot deadlock.
  bool sourceFirst = source->index < writer->index;
  DriveLock firstLock = set.lock(sourceFirst ? *source : *writer);
  DriveLock secondLock = set.lock(sourceFirst ? *writer : *source);
  // Loaded only with both locks held, so that the checks below and the saves at the end work on
  // the same states.
  DriveState from = set.load(*source);
  DriveState to = set.load(*writer);
  // The trays close, and a fresh disc enters an empty autoload writer, only in these local copies
  // until the saves at the end.
  from.trayOpen = false;
  to.trayOpen = false;
  if (writer->autoload && !to.medium.present()) to.medium = Medium::fresh(*writer->autoload);
  if (!from.medium.present() || from.medium.blank()) {
    say("ERROR: Unit not ready: no disk in source device %s.", sourceName.c_str());
    return 1;
  }
  if (!to.medium.present() || !to.medium.isCD() || to.medium.kind == MediumKind::cdrom ||
      !to.medium.blank()) {
    say("ERROR: Medium in %s is not a blank CD-R or CD-RW.", writerName.c_str());
    return 1;
  }
  long used = from.medium.usedBlocks();
  if (used > to.medium.capacity) {
    say("ERROR: Length of toc exceeds capacity of the CD-R.");
    return 1;
  }
  say("Track   Mode    Flags  Start                Length");
  say("------------------------------------------------------------");
  for (const Track& track : from.medium.tracks)
    say("%2d      %-5s   %d      %s(%6ld)     %s(%6ld)", track.number,
        track.audio ? "AUDIO" : "DATA", track.audio ? 0 : 4, msfText(track.start).c_str(),
        track.start, msfText(track.blocks).c_str(), track.blocks);
  say("Leadout %-5s   %d      %s(%6ld)", from.medium.tracks.back().audio ? "AUDIO" : "DATA", 4,
      msfText(used).c_str(), used);
  say("Starting write %s at speed %d...", simulate ? "simulation" : "", writer->speed);
  // The first track's kind sets the sector size for the whole disc, which affects only the number
  // of progress lines.
  long bytesPerBlock =
      from.medium.tracks.front().audio ? MediumImage::audioSectorBytes : MediumImage::blockBytes;
  long totalMB = used * bytesPerBlock / (1024 * 1024);
  for (long mb = 1; mb <= totalMB; ++mb) {
    say("Wrote %ld of %ld MB (Buffer 100%%).", mb, totalMB);
    // The rate is asked again for each megabyte; at 0 there is no pause, which also avoids
    // dividing by zero.
    if (set.rate() > 0) pause(1.0 / set.rate());
  }
  if (!simulate) {
    fs::copy_file(set.imagePath(*source), set.imagePath(*writer),
                  fs::copy_options::overwrite_existing);
    // The writer's disc takes over the reader's tracks but keeps its own kind and capacity, so a
    // CD-RW stays a CD-RW. Closing it bars a further session.
    MediumKind kind = to.medium.kind;
    long capacity = to.medium.capacity;
    to.medium = from.medium;
    to.medium.kind = kind;
    to.medium.capacity = capacity;
    to.medium.closed = true;
  }
  // The reader is saved too, since its tray may have been closed above.
  set.save(*source, from);
  set.save(*writer, to);
  say("Writing finished successfully.");
  return 0;
}

}  // namespace emberd
