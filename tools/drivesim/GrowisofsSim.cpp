// The simulated DVD writing tool: writing a session or an image onto the DVD in a simulated writer.
#include "GrowisofsSim.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "MediumImage.h"
#include "MkisofsSim.h"
#include "SimText.h"
#include "ToolOutput.h"

namespace emberd {

namespace fs = std::filesystem;

namespace {

// Plays one run of the writing tool: parse the words, find and lock the drive, load its state,
// check the medium, then either copy a ready image or pipe the real image builder's output into
// the drive's image file. Both ways of writing data end in finish(), which adds the track and
// saves the state. A failed write returns before that save, so the recorded tracks still describe
// the disc as it was. New content for a whole disc is built in a ".new" file and renamed into
// place, while a further session is written straight into the existing image.
constexpr long long megabyte = 1024 * 1024;
constexpr int blankProgressSteps = 10;

// The speed factor growisofs prints, in multiples of the medium's 1x (DVD 1385 KB/s, BD 4495
// KB/s as the tool counts them).
double speedFactor(const Medium& medium) { return medium.isBD() ? 2.0 : 4.0; }
unsigned oneXKBps(const Medium& medium) { return medium.isBD() ? 4495 : 1385; }

const char* kindText(const Medium& medium) {
  return medium.isBD() ? (medium.rewritable() ? "BD-RE" : "BD-R")
                       : (medium.rewritable() ? "DVD+RW" : "DVD+R");
}

// Whether all `length` bytes at `data` are zero.
bool allZeros(const char* data, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (data[i] != 0) return false;
  return true;
}

// A total of zero is shown as 100%, which avoids dividing by zero.
void progress(long long done, long long total, double speed) {
  say("%12lld/%lld (%4.1f%%) @%.1fx, remaining 0:00 RBU 100.0%% UBU 100.0%%", done, total,
      total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0, speed);
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += " " + word;
  return text;
}

}  // namespace

GrowisofsSim::GrowisofsSim(const SimSet& simSet, std::vector<std::string> arguments)
    : set(simSet), args(std::move(arguments)) {}

// Sorts the words into the tool's own options and those for the image builder. The first -Z or -M
// fixes the target; a later one no longer matches and is handed to the builder like an unknown
// word.
bool GrowisofsSim::parseArguments() {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if ((word == "-Z" || word == "-M") && target.empty() && i + 1 < args.size()) {
      merge = word == "-M";
      // The device is the next word here, so the index moves past it; otherwise it would be read
      // again as a builder option.
      target = args[++i];
    } else if ((startsWith(word, "-Z") || startsWith(word, "-M")) && word.size() > 2 &&
               target.empty()) {
      merge = word[1] == 'M';
      target = word.substr(2);
    } else if (startsWith(word, "-use-the-force-luke") || startsWith(word, "-speed=") ||
               word == "-overburn") {
      // accepted; nothing to do for a simulated drive
    } else if (word == "-dry-run") {
      dryRun = true;
    } else if (word == "-dvd-compat") {
      dvdCompat = true;
    } else if (word == "-o" || word == "-output") {
      // The image goes to the medium, never to a file: the real tool refuses the option.
      say("growisofs: -o[utput] option is not permitted.");
      return false;
    } else {
      builderOptions.push_back(word);
    }
  }
  if (target.empty()) {
    say(":-( no -Z or -M option given: nothing to do");
    return false;
  }
  // Splits at the first '=' only, so an image name may contain more of them:
  // "/dev/scd0=/tmp/a=b.iso" gives the device "/dev/scd0" and the image "/tmp/a=b.iso".
  size_t equals = target.find('=');
  if (equals != std::string::npos) {
    imageSource = target.substr(equals + 1);
    target.erase(equals);
    if (merge) {
      say(":-( -M %s=%s is not supported, use -Z", target.c_str(), imageSource.c_str());
      return false;
    }
  }
  return true;
}

// Closes an open tray, then refuses a medium the request cannot be written to. The closed tray and
// an autoloaded disc are saved at once, so they persist even when a later check fails or the run
// is dry.
bool GrowisofsSim::checkMedium(const DriveConfig& drive, DriveState& state) const {
  if (state.trayOpen) {
    state.trayOpen = false;
    if (drive.autoload && !state.medium.present()) state.medium = Medium::fresh(*drive.autoload);
    set.save(drive, state);
  }
  if (!state.medium.present()) {
    say(":-( unable to open64(\"%s\",O_RDONLY): No medium found", target.c_str());
    return false;
  }
  const Medium& medium = state.medium;
  if (!drive.dvdPlusRW || !medium.forDVDTools() || (medium.isBD() && !drive.bluRay)) {
    say(":-( %s: media is not recognized as recordable DVD: %d", target.c_str(),
        drive.dvdPlusRW ? 9 : 0);
    return false;
  }
  if (medium.writeOnce() && medium.closed) {
    say(":-( %s: media is not appendable", target.c_str());
    return false;
  }
  // A written DVD+R or BD-R cannot be started over, so only -M may go on. Rewritable media pass,
  // since -Z simply replaces their content.
  if (medium.writeOnce() && !merge && !medium.blank()) {
    say(":-( %s: -Z is not allowed on a written %s (use -M)", target.c_str(), kindText(medium));
    return false;
  }
  if (medium.rewritable() && !medium.formatted) {
    say("%s: pre-formatting blank %s...", target.c_str(), kindText(medium));
    // Changed in memory only; it reaches the disk with the save that follows a successful write.
    if (!dryRun) state.medium.formatted = true;
  }
  return true;
}

int GrowisofsSim::run() {
  if (!parseArguments()) return 1;
  const DriveConfig* drive = set.find(target);
  if (!drive) {
    say(":-( unable to open64(\"%s\",O_RDONLY): No such file or directory", target.c_str());
    return 1;
  }
  // The lock is taken before the state is read and lasts until the write has returned, which keeps
  // load, change and save in one piece.
  DriveLock lock = set.lock(*drive);
  DriveState state = set.load(*drive);
  if (!checkMedium(*drive, state)) return 1;
  return imageSource.empty() ? writeFileSystem(*drive, state) : writeImage(*drive, state);
}

// Puts a ready image, or zeros, on the whole medium. The parser refuses -M with an image, so the
// data starts at block 0.
int GrowisofsSim::writeImage(const DriveConfig& drive, DriveState& state) {
  bool zeros = imageSource == "/dev/zero";
  if (zeros && !state.medium.rewritable()) {
    say(":-( %s: only a DVD+RW or BD-RE can be overwritten with zeros", target.c_str());
    return 1;
  }
  long long total = zeros ? state.medium.capacity * MediumImage::blockBytes : 0;
  if (!zeros) {
    std::error_code failed;
    // The error code form keeps file_size from throwing; `failed` has to be tested before the
    // total is used.
    total = static_cast<long long>(fs::file_size(imageSource, failed));
    if (failed) {
      say(":-( unable to open64(\"%s\",O_RDONLY): %s", imageSource.c_str(),
          failed.message().c_str());
      return 1;
    }
    if (total > state.medium.capacity * MediumImage::blockBytes) {
      say(":-( %s: %ld blocks are free, %lld to be written!", target.c_str(), state.medium.capacity,
          total / MediumImage::blockBytes);
      return 1;
    }
  }
  say("Executing 'builtin_dd if=%s of=%s obs=32k seek=0'", imageSource.c_str(), target.c_str());
  if (dryRun) return 0;
  if (zeros) {
    // Zeros are not really written: the steps only take their time, and removing the tracks and
    // the image file leaves the disc blank.
    for (int step = 1; step <= blankProgressSteps; ++step) {
      progress(total * step / blankProgressSteps, total, speedFactor(state.medium));
      pause(static_cast<double>(set.blankSeconds()) / blankProgressSteps);
    }
    state.medium.tracks.clear();
    fs::remove(set.imagePath(drive));
    say("builtin_dd: %lld*2KB out @ average %.1fx%uKBps", total / MediumImage::blockBytes,
        speedFactor(state.medium), oneXKBps(state.medium));
    say("%s: flushing cache", target.c_str());
    set.save(drive, state);
    return 0;
  }
  // The copy goes to a neighbouring file, so a failure halfway leaves the current image intact.
  std::string temporary = set.imagePath(drive) + ".new";
  std::FILE* in = std::fopen(imageSource.c_str(), "rb");
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  if (!in || !out) {
    if (in) std::fclose(in);
    if (out) std::fclose(out);
    say(":-( unable to copy %s", imageSource.c_str());
    return 1;
  }
  std::vector<char> buffer(static_cast<size_t>(megabyte));
  long long done = 0;
  size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    // A short write ends the loop with `done` below the total, which the check after the loop
    // turns into a failure.
    if (std::fwrite(buffer.data(), 1, got, out) != got) break;
    done += static_cast<long long>(got);
    // The megabyte takes its time at the drive's pace before the line reports it written.
    if (double rate = set.currentRate(); rate > 0)
      pause(static_cast<double>(got) / megabyte / rate);
    progress(done, total, speedFactor(state.medium));
  }
  std::fclose(in);
  // fclose comes first in the condition so that it runs in either case; it can also report
  // buffered data that could not be written.
  bool written = std::fclose(out) == 0 && done == total;
  if (!written) {
    fs::remove(temporary);
    say(":-( write failed after %lld of %lld bytes", done, total);
    return 1;
  }
  fs::rename(temporary, set.imagePath(drive));
  state.medium.tracks.clear();
  // A last partial block counts as a whole one: 5000 bytes give (5000 + 2047) / 2048 = 3 blocks.
  finish(drive, state, 0,
         static_cast<long>((total + MediumImage::blockBytes - 1) / MediumImage::blockBytes));
  return 0;
}

// Builds a file system with the real image builder. With -M on a blank disc there is nothing to
// continue, so it is written from block 0 just as with -Z.
int GrowisofsSim::writeFileSystem(const DriveConfig& drive, DriveState& state) {
  Medium& medium = state.medium;
  bool append = merge && !medium.blank();
  long start = append ? medium.nextWritable() : 0;
  std::vector<std::string> builderArgs;
  std::vector<std::string> shownArgs;
  if (append) {
    // A DVD+RW shows its newest volume descriptors at block 16, so its last session starts at
    // 0.
    long last = medium.rewritable() ? 0 : medium.lastSessionStart();
    // The builder gets the start of the last session and the start of the new one. A DVD+R whose
    // only session ends at block 1000 gives "0,1008", the end being rounded up to a multiple of
    // 16.
    std::string sessions = std::to_string(last) + "," + std::to_string(start);
    builderArgs = {"-C", sessions, "-M", set.imagePath(drive)};
    // The printed command names the device, whereas the builder is given the image file because it
    // must really read the earlier sessions.
    shownArgs = {"-C", sessions, "-M", target};
  }
  builderArgs.insert(builderArgs.end(), builderOptions.begin(), builderOptions.end());
  shownArgs.insert(shownArgs.end(), builderOptions.begin(), builderOptions.end());
  // The seek counts 32 KiB units, which are 16 blocks each: start 1008 prints as seek=63.
  say("Executing 'mkisofs%s | builtin_dd of=%s obs=32k seek=%ld'", joined(shownArgs).c_str(),
      target.c_str(), start / 16);
  if (dryRun) return 0;
  std::string output = append ? set.imagePath(drive) : set.imagePath(drive) + ".new";
  long long bytes = 0;
  int result = runImageBuilder(builderArgs, output, start, bytes);
  long blocks = static_cast<long>((bytes + MediumImage::blockBytes - 1) / MediumImage::blockBytes);
  // The size is known only once the builder has finished, so the capacity check comes after the
  // writing.
  if (result != 0 || start + blocks > medium.capacity) {
    // When appending, the output is the disc's own image with its earlier sessions and must not be
    // deleted. The blocks of the failed session stay behind but belong to no recorded track.
    if (!append) fs::remove(output);
    if (result != 0)
      say(":-( mkisofs has failed: %d", result);
    else
      say(":-( %s: %ld blocks are free, %ld to be written!", target.c_str(),
          medium.capacity - start, blocks);
    return 1;
  }
  if (!append) {
    fs::rename(output, set.imagePath(drive));
    medium.tracks.clear();
  }
  finish(drive, state, start, blocks);
  return 0;
}

// Runs the builder with its standard output on a pipe and stores what arrives from block `start`
// on, counting it in `bytes`. Returns the builder's exit status, 255 when the plumbing or a write
// fails, or 128 when the builder did not exit normally.
int GrowisofsSim::runImageBuilder(const std::vector<std::string>& builderArgs,
                                  const std::string& output, long start, long long& bytes) const {
  // Only a write from block 0 may truncate; for a further session the file holds the data the
  // builder is reading at the same time.
  int out =
      ::open(output.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (start == 0 ? O_TRUNC : 0), 0644);
  if (out < 0) return 255;
  int channel[2];
  if (pipe2(channel, O_CLOEXEC) != 0) {
    ::close(out);
    return 255;
  }
  // Past the file's end a block of zeros is left as a hole, so that a large sparse file in the
  // session costs no disk space in the image either.
  const off_t fileEnd = ::lseek(out, 0, SEEK_END);
  off_t end = fileEnd;
  std::string program = MkisofsSim::realProgram();
  pid_t child = fork();
  if (child == 0) {
    // The duplicate made by dup2 does not inherit close-on-exec, so standard output survives
    // execvp while both original pipe ends are closed.
    dup2(channel[1], STDOUT_FILENO);
    std::vector<std::string> words = builderArgs;
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(program.c_str(), argv.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise print pending output twice.
    _exit(127);
  }
  ::close(channel[1]);
  std::vector<char> buffer(static_cast<size_t>(megabyte));
  // A failed fork skips the loop, and the cleanup below still runs.
  bool failed = child < 0;
  ssize_t got;
  while (!failed && (got = ::read(channel[0], buffer.data(), buffer.size())) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    const off_t at = start * MediumImage::blockBytes + bytes;
    // Below the old end of the file, zeros must really be written, because older data may lie
    // there.
    const bool hole = at >= fileEnd && allZeros(buffer.data(), static_cast<size_t>(got));
    if (!hole && pwrite(out, buffer.data(), static_cast<size_t>(got), at) != got) failed = true;
    bytes += got;
    end = std::max<off_t>(end, at + got);
    if (double rate = set.currentRate(); rate > 0)
      pause(static_cast<double>(got) / megabyte / rate);
  }
  ::close(channel[0]);
  // A trailing hole does not lengthen the file by itself; this sets the full size, and never less
  // than the old one since `end` starts there.
  if (!failed && ::ftruncate(out, end) != 0) failed = true;
  ::close(out);
  int status = 0;
  // The read end is already closed, so a builder still writing after a failure gets a broken pipe
  // instead of blocking forever on a full one.
  if (child > 0) waitpid(child, &status, 0);
  if (failed) return 255;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Records the new track and saves the state. The data must already be in the drive's image under
// its final name, and the tracks of a replaced disc must have been cleared, since both numbers
// continue from the last track.
void GrowisofsSim::finish(const DriveConfig& drive, DriveState& state, long start,
                          long blocks) const {
  Medium& medium = state.medium;
  Track track;
  track.number = medium.tracks.empty() ? 1 : medium.tracks.back().number + 1;
  track.start = start;
  track.blocks = blocks;
  track.session = medium.sessions() + 1;
  medium.tracks.push_back(track);
  // Only write-once media can be closed, and only -dvd-compat does it; checkMedium() then refuses
  // further sessions.
  medium.closed = medium.writeOnce() && dvdCompat;
  MediumImage::exposeLastSession(set.imagePath(drive), start);
  say("builtin_dd: %ld*2KB out @ average %.1fx%uKBps", blocks, speedFactor(medium),
      oneXKBps(medium));
  say("%s: flushing cache", target.c_str());
  set.pauseForFixation();
  if (medium.writeOnce()) say("%s: closing session", target.c_str());
  // Saved last, so the track is not recorded until the image is complete.
  set.save(drive, state);
}

}  // namespace emberd
