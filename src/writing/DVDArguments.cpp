// The command lines of the DVD tools. Every list is plain data: one entry is one argument of
// the tool, whatever it holds, since no shell ever sees it.
#include "writing/DVDArguments.h"

#include <cstring>

#include "writing/JobOptions.h"

namespace emberd {

namespace {

void addSimulation(DVDArguments::List& list, bool simulated) {
  if (simulated) list.push_back("-dry-run");
}

/// A BD medium written without the drive's defect management.
bool withoutSpareAreas(const JobOptions& options) {
  return JobOptions::isBD(options.medium) && !options.defectManagement;
}

}  // namespace

DVDArguments::List DVDArguments::blank(const char* rawDevice, const char* mode,
                                       const char* blankDirectory, bool simulated) {
  List list{"-Z"};
  if (std::strcmp(mode, "all") == 0) {
    list.push_back(std::string(rawDevice) + "=/dev/zero");
  } else {
    list.push_back(rawDevice);
    list.push_back(blankDirectory);
  }
  list.push_back("-use-the-force-luke");
  addSimulation(list, simulated);
  return list;
}

DVDArguments::List DVDArguments::write(const char* rawDevice, const Content& content,
                                       const JobOptions& options, bool simulated) {
  const bool addSession = content.fileSession && !options.blankTOC && !options.format;
  List list{addSession ? "-M" : "-Z"};
  list.push_back(content.fileSession ? std::string(rawDevice)
                                     : std::string(rawDevice) + "=" + content.path);
  if (options.blankTOC) list.push_back("-use-the-force-luke");
  if (withoutSpareAreas(options)) list.push_back("-use-the-force-luke=spare:none");
  if (options.DVDVideo && content.hasVideoTS) list.push_back("-dvd-video");
  addSimulation(list, simulated);
  return list;
}

DVDArguments::List DVDArguments::format(const char* rawDevice, const JobOptions& options) {
  List list;
  if (withoutSpareAreas(options)) list.push_back("-ssa=none");
  list.push_back(rawDevice);
  return list;
}

}  // namespace emberd
