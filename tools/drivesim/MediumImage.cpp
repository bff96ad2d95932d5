// MediumImage: reading and writing the blocks of a simulated disc's image file.
#include "MediumImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace emberd {

namespace {

// Works on single 2048-byte blocks of an image file: one function reads the file system's size
// from its first volume descriptor, the other copies a later session's descriptors over those at
// block 16. Both locate descriptors by the same signature check and give up quietly when the file
// cannot be opened or read.
constexpr long descriptorBlock = 16;
// Bounds the copy when no terminator turns up.
constexpr int maxDescriptors = 64;

// Owns the descriptor, so each early return closes it; copying is disabled because two owners
// would close it twice.
class FileDescriptor {
 public:
  FileDescriptor(const std::string& path, int flags)
      : fd(::open(path.c_str(), flags | O_CLOEXEC)) {}
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd; }

 private:
  int fd;
};

// A short read, as at the end of the file, counts as failure.
bool readBlock(int fd, long block, unsigned char* buffer) {
  return pread(fd, buffer, MediumImage::blockBytes, block * MediumImage::blockBytes) ==
         MediumImage::blockBytes;
}

bool isVolumeDescriptor(const unsigned char* block) {
  return std::memcmp(block + 1, "CD001", 5) == 0;
}

}  // namespace

std::optional<long> MediumImage::isoBlocks(const std::string& path) {
  FileDescriptor file(path, O_RDONLY);
  unsigned char block[blockBytes];
  if (file.get() < 0 || !readBlock(file.get(), descriptorBlock, block)) return std::nullopt;
  // Type 1 is the primary volume descriptor, the one holding the size.
  if (block[0] != 1 || !isVolumeDescriptor(block)) return std::nullopt;
  // Volume space size: both-byte-order 32-bit number at offset 80, little-endian half first.
  long blocks =
      block[80] | (block[81] << 8) | (block[82] << 16) | (static_cast<long>(block[83]) << 24);
  return blocks;
}

void MediumImage::exposeLastSession(const std::string& path, long sessionStart) {
  // A session at block 0 already has its descriptors at block 16.
  if (sessionStart <= 0) return;
  FileDescriptor file(path, O_RDWR);
  if (file.get() < 0) return;
  unsigned char block[blockBytes];
  for (int i = 0; i < maxDescriptors; ++i) {
    if (!readBlock(file.get(), sessionStart + descriptorBlock + i, block) ||
        !isVolumeDescriptor(block))
      return;
    // For a session at block 1008, block 1024 goes to 16, 1025 to 17, and so on.
    if (pwrite(file.get(), block, blockBytes, (descriptorBlock + i) * blockBytes) != blockBytes)
      return;
    if (block[0] == 255) return;  // the set terminator
  }
}

}  // namespace emberd
