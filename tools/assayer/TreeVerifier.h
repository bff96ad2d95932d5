// Compares a directory tree with the file system on a disc: every directory and file of the
// source must be on the disc with the same bytes. Entries only on the disc are not differences
// (a further session imports the earlier ones, and the daemon adds its default files).
#pragma once

#include <string>

#include "IsoDisc.h"
#include "VerifyReport.h"

namespace emberd {

class TreeVerifier {
 public:
  TreeVerifier(const IsoDisc& disc, VerifyReport& report);
  void compare(const std::string& sourceDir);

 private:
  void compareDirectory(const std::string& sourcePath, const std::string& discPath);
  void compareFile(const std::string& sourcePath, const std::string& discPath,
                   const IsoDisc::Entry& entry);
  const IsoDisc::Entry* match(const std::vector<IsoDisc::Entry>& entries,
                              const std::string& name) const;

  const IsoDisc& disc;
  VerifyReport& report;
};

}  // namespace emberd
