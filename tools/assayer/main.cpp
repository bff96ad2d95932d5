// Assayer [maxSpeed=N] [manifest=PATH] SOURCE DEVICE: the verifier the daemon runs after a
// write. SOURCE is the directory the image was built from, or an image file (or a reader's
// disc, for copies); DEVICE is the written disc (a block device or an image file); PATH is the
// checksum manifest the disc holds as SHA256SUMS beside a directory's files. Prints progress
// lines that begin with the megabytes verified, "error: ..." lines, "image sha256 HEX BYTES"
// (the SHA-256 of the disc as read back, when it could be read whole) and a verdict line;
// exits 0 only when everything matches.
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ImageVerifier.h"
#include "IsoDisc.h"
#include "TreeVerifier.h"
#include "VerifyReport.h"

namespace emberd {
namespace {

constexpr int kilobytesPerSpeedUnit = 176;  // one times CD speed

// Limits the read speed of a real drive; image files and other files are left alone.
void limitSpeed(const std::string& device, int speed) {
  struct stat info;
  if (stat(device.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) return;
  int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  if (ioctl(fd, CDROM_SELECT_SPEED, speed) != 0)
    std::printf("cannot set the read speed of %s to %d (%d KB/s)\n", device.c_str(), speed,
                speed * kilobytesPerSpeedUnit);
  ::close(fd);
}

int usage() {
  std::printf("usage: Assayer [maxSpeed=N] [manifest=PATH] SOURCE DEVICE\n");
  return 2;
}

int run(int argc, char** argv) {
  int first = 1;
  int maxSpeed = 0;
  if (argc > 1 && std::string_view(argv[1]).substr(0, 9) == "maxSpeed=") {
    std::string_view value = std::string_view(argv[1]).substr(9);
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), maxSpeed);
    if (error != std::errc() || end != value.data() + value.size() || maxSpeed <= 0) return usage();
    first = 2;
  }
  std::string manifest;
  if (argc > first && std::string_view(argv[first]).substr(0, 9) == "manifest=") {
    manifest = std::string(argv[first]).substr(9);
    if (manifest.empty()) return usage();
    ++first;
  }
  if (argc - first != 2) return usage();
  std::string source = argv[first];
  std::string device = argv[first + 1];
  if (maxSpeed > 0) limitSpeed(device, maxSpeed);
  VerifyReport report;
  struct stat info;
  if (stat(source.c_str(), &info) != 0) {
    std::printf("verify failed: cannot find the source %s\n", source.c_str());
    return 1;
  }
  try {
    if (S_ISDIR(info.st_mode)) {
      IsoDisc disc(device);
      TreeVerifier(disc, report).compare(source, manifest);
    } else {
      ImageVerifier(report).compare(source, device);
    }
  } catch (const std::runtime_error& failure) {
    report.error(failure.what());
  }
  return report.finish(source + " against " + device);
}

}  // namespace
}  // namespace emberd

int main(int argc, char** argv) { return emberd::run(argc, argv); }
