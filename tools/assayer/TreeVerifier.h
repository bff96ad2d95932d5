// Compares a directory tree with the file system on a disc: every directory and file of the
// source must be on the disc with the same bytes. Entries only on the disc are not differences
// (a further session imports the earlier ones, and the daemon adds its default files).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IsoDisc.h"
#include "VerifyReport.h"

namespace emberd {

class TreeVerifier {
 public:
  TreeVerifier(const IsoDisc& disc, VerifyReport& report);
  void compare(const std::string& sourceDir);

 private:
  void compareDirectory(const std::string& sourcePath, const std::string& discPath);
  // Where a file's bytes lie on the disc, in order.
  struct Extent {
    uint32_t lsn = 0;
    uint64_t size = 0;
  };
  void compareFile(const std::string& sourcePath, const std::string& discPath,
                   const std::vector<Extent>& extents);
  bool compareExtent(int fd, const std::string& sourcePath, const std::string& discPath,
                     const Extent& extent, uint64_t fileOffset);
  static std::vector<Extent> extentsOf(const std::vector<IsoDisc::Entry>& entries,
                                       const IsoDisc::Entry& entry, uint64_t sourceSize);
  const IsoDisc::Entry* match(const std::vector<IsoDisc::Entry>& entries,
                              const std::string& name) const;

  const IsoDisc& disc;
  VerifyReport& report;
};

}  // namespace emberd
