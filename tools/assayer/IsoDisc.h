// Read access to the ISO 9660 file system on a disc or in an image file, through libiso9660.
// Names come from Rock Ridge when the file system has it, else from Joliet, else they are the
// plain ISO 9660 names (without version suffix).
#pragma once

#include <cdio/iso9660.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace emberd {

class IsoDisc {
 public:
  enum class Naming { rockRidge, joliet, iso9660 };

  struct Entry {
    std::string name;
    bool directory = false;
    uint32_t lsn = 0;
    uint64_t size = 0;
  };

  // Opens the file system; throws std::runtime_error when there is none.
  explicit IsoDisc(const std::string& path);
  Naming naming() const { return namingMode; }
  // Entries of the directory at `path` ("/" for the root), without "." and "..". Throws
  // std::runtime_error when it cannot be read, as when its record claims more than the disc.
  std::vector<Entry> list(const std::string& path) const;
  // Reads `blocks` blocks of 2048 bytes from `lsn`; returns the bytes read.
  long read(uint32_t lsn, void* buffer, long blocks) const;
  // The blocks of the file system as its volume descriptor gives them (from block 0, so for a
  // disc of several sessions all of them); 0 when it cannot be read.
  uint64_t volumeBlocks() const;

 private:
  struct Closer {
    void operator()(iso9660_t* iso) const { iso9660_close(iso); }
  };
  uint64_t discBlocks;  // the size of the disc or image: no directory is larger
  std::unique_ptr<iso9660_t, Closer> iso;
  Naming namingMode = Naming::iso9660;
};

}  // namespace emberd
