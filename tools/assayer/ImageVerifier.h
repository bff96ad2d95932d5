// Compares an image (a file, or a disc in a reader when copies are verified) byte for byte
// with a disc, up to the image's length, and takes the SHA-256 of the disc as it reads it.
#pragma once

#include <cstdint>
#include <string>

#include "VerifyReport.h"

namespace emberd {

class ImageVerifier {
 public:
  explicit ImageVerifier(VerifyReport& report);
  void compare(const std::string& sourcePath, const std::string& devicePath);
  // The length to compare: a regular file's size; for a device the size of the ISO 9660
  // file system on it, else the device's size.
  static uint64_t sourceLength(const std::string& path);

 private:
  void reportRange(uint64_t firstBlock, uint64_t lastBlock);

  VerifyReport& report;
};

}  // namespace emberd
