// The verifier run against simulated drives: the drives' names replaced by their image files before
// the real verifier runs.
#include "AssayerDummy.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "MediumImage.h"
#include "SimSet.h"
#include "SimText.h"
#include "ToolOutput.h"

namespace emberd {

namespace {

std::string ownDirectory() {
  char path[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  path[length] = '\0';
  return directoryName(path);
}

// What a reader's device delivers of the disc in `imagePath`: a real drive is read through a
// block device, whose length the verifier takes from the ISO 9660 file system, while the image
// file may hold more (padding, the run-out of a track). The verifier gets a private copy of
// that many bytes, as "/proc/self/fd/N" of a descriptor that stays open across the exec and
// vanishes with the verifier. Without a file system, or when no copy can be made, the whole
// image is compared.
std::string readerView(const std::string& imagePath, const std::string& simDirectory) {
  std::optional<long> blocks = MediumImage::isoBlocks(imagePath);
  if (!blocks) return imagePath;
  int source = ::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return imagePath;
  int view = ::open(simDirectory.c_str(), O_TMPFILE | O_RDWR, 0600);
  const off_t length = static_cast<off_t>(*blocks) * MediumImage::blockBytes;
  const off_t imageEnd = ::lseek(source, 0, SEEK_END);
  // The holes of a sparse image stay holes in the view: only its data is copied.
  bool copied = view >= 0 && imageEnd >= length && ::ftruncate(view, length) == 0;
  for (off_t at = 0; copied && at < length;) {
    off_t data = ::lseek(source, at, SEEK_DATA);
    if (data < 0 || data >= length) break;  // nothing but a hole up to the end
    off_t hole = std::min<off_t>(::lseek(source, data, SEEK_HOLE), length);
    off_t from = data;
    off_t to = data;
    while (copied && from < hole) {
      ssize_t n = ::copy_file_range(source, &from, view, &to, static_cast<size_t>(hole - from), 0);
      copied = n > 0;
    }
    at = hole;
  }
  ::close(source);
  if (view < 0) return imagePath;
  if (!copied) {  // the image ends before its file system does: compare what there is
    ::close(view);
    return imagePath;
  }
  return "/proc/self/fd/" + std::to_string(view);
}

// A disc that does not read back what was written (the drive's misread fault): the verifier
// gets a private copy of `imagePath` in which every occurrence of `text` has its first byte
// changed, passed like the reader's view above. Without a copy the image is compared as it is.
std::string misreadView(const std::string& imagePath, const std::string& simDirectory,
                        const std::string& text) {
  std::ifstream in(imagePath, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1))
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  int view = ::open(simDirectory.c_str(), O_TMPFILE | O_RDWR, 0600);
  if (view < 0) return imagePath;
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(view, bytes.data() + written, bytes.size() - written);
    if (n <= 0) {
      ::close(view);
      return imagePath;
    }
    written += static_cast<size_t>(n);
  }
  return "/proc/self/fd/" + std::to_string(view);
}

}  // namespace

AssayerDummy::AssayerDummy(std::vector<std::string> arguments) : args(std::move(arguments)) {}

int AssayerDummy::run() {
  SimSet set = SimSet::open();
  for (size_t i = 0; i < args.size(); ++i) {
    std::string& arg = args[i];
    const DriveConfig* drive = set.find(arg);
    if (!drive) continue;
    DriveState state = set.load(*drive);
    if (!state.medium.present() || state.medium.blank()) {
      std::printf("error: no written disc in %s\nverify failed: no disc in %s\n", arg.c_str(),
                  arg.c_str());
      return 1;
    }
    // The next to last argument is the source: for a copy, the master CD in the reader.
    const bool source = args.size() >= 2 && i == args.size() - 2;
    arg = source ? readerView(set.imagePath(*drive), set.directory()) : set.imagePath(*drive);
    if (!drive->misread.empty()) arg = misreadView(arg, set.directory(), drive->misread);
  }
  std::string program = ownDirectory() + "/Assayer";
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (set.currentRate() > 0) return runPaced(set, program, argv);
  ::execv(program.c_str(), argv.data());
  std::printf("verify failed: cannot run %s\n", program.c_str());
  return 127;
}

int AssayerDummy::runPaced(const SimSet& set, const std::string& program,
                           std::vector<char*>& argv) const {
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) return 127;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(channel[1], STDOUT_FILENO);
    ::execv(program.c_str(), argv.data());
    std::printf("verify failed: cannot run %s\n", program.c_str());
    std::fflush(stdout);
    ::_exit(127);
  }
  ::close(channel[1]);
  std::FILE* lines = ::fdopen(channel[0], "r");
  char line[4096];
  while (lines != nullptr && std::fgets(line, sizeof line, lines) != nullptr) {
    if (line[0] >= '0' && line[0] <= '9') {
      if (double rate = set.currentRate(); rate > 0) pause(1 / rate);
    }
    std::fputs(line, stdout);
    std::fflush(stdout);
  }
  if (lines != nullptr) {
    std::fclose(lines);
  } else {
    ::close(channel[0]);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return 127;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace emberd
