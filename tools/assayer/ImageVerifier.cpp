// ImageVerifier: the byte-for-byte comparison of an image with a disc, reporting progress and
// differences.
#include "ImageVerifier.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "Sha256Digest.h"

namespace emberd {

namespace {

// The on-disc unit in which differences are located and reported, and the unit of the size in the
// volume descriptor.
constexpr uint64_t blockBytes = 2048;
constexpr size_t chunkBytes = 1024 * 1024;
// Compared with report.errors(), so errors of other kinds use up the same allowance as differing
// ranges.
constexpr int errorLineLimit = 100;

// Owns one descriptor for a scope. When the constructor throws, the destructor does not run, so a
// failed open is never closed; copying is deleted because two owners would close the same
// descriptor.
class Descriptor {
 public:
  explicit Descriptor(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  }
  ~Descriptor() { ::close(fd); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd; }

 private:
  int fd;
};

// Repeats pread until the length is filled, retrying after a signal. End of file, or an error
// after some bytes, gives the short count; -1 comes back only when nothing was read, so callers
// must compare the result with the length they wanted.
ssize_t readFully(int fd, char* buffer, size_t length, uint64_t offset) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 && done == 0 ? -1 : static_cast<ssize_t>(done);
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

ImageVerifier::ImageVerifier(VerifyReport& verifyReport) : report(verifyReport) {}

uint64_t ImageVerifier::sourceLength(const std::string& path) {
  Descriptor source(path);
  struct stat info;
  if (fstat(source.get(), &info) != 0) throw std::runtime_error("cannot stat " + path);
  if (S_ISREG(info.st_mode)) return static_cast<uint64_t>(info.st_size);
  unsigned char descriptor[blockBytes];
  // The ISO 9660 primary volume descriptor lies in block 16, at byte 32768, with type 1 followed
  // by "CD001". A short read or a mismatch falls through to the device's size.
  if (readFully(source.get(), reinterpret_cast<char*>(descriptor), blockBytes, 16 * blockBytes) ==
          static_cast<ssize_t>(blockBytes) &&
      descriptor[0] == 1 && std::memcmp(descriptor + 1, "CD001", 5) == 0) {
    // The block count is little-endian: bytes 00 10 00 00 give 4096 blocks, or 8388608 bytes. The
    // top byte is widened before its shift, which could otherwise overflow an int.
    uint64_t blocks = descriptor[80] | (descriptor[81] << 8) | (descriptor[82] << 16) |
                      (static_cast<uint64_t>(descriptor[83]) << 24);
    return blocks * blockBytes;
  }
  uint64_t bytes = 0;
  if (ioctl(source.get(), BLKGETSIZE64, &bytes) != 0)
    throw std::runtime_error("cannot tell the size of " + path);
  return bytes;
}

void ImageVerifier::reportRange(uint64_t firstBlock, uint64_t lastBlock) {
  // At exactly the limit one closing notice goes out instead of the range. That notice has to
  // raise the count past the limit, so that the next check silences all later ranges.
  if (report.errors() == errorLineLimit) {
    report.error("more differences follow; only the first " + std::to_string(errorLineLimit) +
                 " are listed");
    return;
  }
  if (report.errors() > errorLineLimit) return;
  if (firstBlock == lastBlock)
    report.error("block " + std::to_string(firstBlock) + " differs");
  else
    report.error("blocks " + std::to_string(firstBlock) + " to " + std::to_string(lastBlock) +
                 " differ");
}

void ImageVerifier::compare(const std::string& sourcePath, const std::string& devicePath) {
  uint64_t length = sourceLength(sourcePath);
  Descriptor source(sourcePath);
  Descriptor device(devicePath);
  std::vector<char> expected(chunkBytes);
  std::vector<char> actual(chunkBytes);
  bool inRange = false;
  uint64_t rangeStart = 0;
  uint64_t offset = 0;
  Sha256Digest image;  // of the disc as read back, over the image's length
  bool wholeImage = true;
  while (offset < length) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(chunkBytes, length - offset));
    if (readFully(source.get(), expected.data(), want, offset) != static_cast<ssize_t>(want)) {
      report.error("cannot read " + sourcePath + " at byte " + std::to_string(offset));
      wholeImage = false;
      break;
    }
    ssize_t got = readFully(device.get(), actual.data(), want, offset);
    // A failed read returns -1, which the message clamps to 0 so that the disc is said to end at
    // the chunk's own offset.
    if (got < static_cast<ssize_t>(want)) {
      report.error("the disc ends at byte " +
                   std::to_string(offset + static_cast<uint64_t>(std::max<ssize_t>(got, 0))) +
                   ", the image has " + std::to_string(length) + " bytes");
      wholeImage = false;
      break;
    }
    // Taken before the comparison, so a disc that differs still gets a sum of what it really
    // holds.
    image.update(actual.data(), want);
    for (size_t at = 0; at < want; at += blockBytes) {
      // The last block may be partial: a length of 5000 is compared as 2048, 2048 and 904 bytes.
      size_t n = std::min<size_t>(blockBytes, want - at);
      uint64_t block = (offset + at) / blockBytes;
      bool differs = std::memcmp(expected.data() + at, actual.data() + at, n) != 0;
      // The open range outlives the chunk, so differences in blocks 510 to 513 are reported as one
      // range although a chunk ends after block 511.
      if (differs && !inRange) {
        inRange = true;
        rangeStart = block;
      } else if (!differs && inRange) {
        inRange = false;
        reportRange(rangeStart, block - 1);
      }
    }
    offset += want;
    report.verified(want);
  }
  // Closes a range that reaches the end or the point where reading stopped. It can only be open
  // once a chunk was finished, so offset is above 0; at offset 5000 the last block is 4999 / 2048
  // = 2.
  if (inRange) reportRange(rangeStart, (offset - 1) / blockBytes);
  if (wholeImage) report.imageSum(image.finishHex(), length);
}

}  // namespace emberd
