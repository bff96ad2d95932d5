// The image builder wrapper for simulated drives: the writer named after "-M" replaced by its image
// file.
#include "MkisofsSim.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "SimSet.h"

namespace emberd {

// Swaps simulated drive names in the arguments for their image files, then becomes the real image
// builder through execvp. The program search is shared with the DVD writer, which starts the
// builder itself.
MkisofsSim::MkisofsSim(std::vector<std::string> arguments) : args(std::move(arguments)) {}

std::string MkisofsSim::realProgram() {
  if (const char* named = std::getenv("MKISOFS"); named && *named) return named;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  std::vector<std::string> dirList;
  while (std::getline(dirs, dir, ':')) dirList.push_back(dir.empty() ? "." : dir);
  // Names form the outer loop, so a genisoimage in any directory wins over a mkisofs in an earlier
  // one.
  for (const char* name : {"genisoimage", "mkisofs"})
    for (const std::string& d : dirList)
      if (::access((d + "/" + name).c_str(), X_OK) == 0) return d + "/" + name;
  return "mkisofs";
}

int MkisofsSim::run() {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "-M" && args[i] != "-prev-session" && args[i] != "-dev") continue;
    SimSet set = SimSet::open();
    // A word that names no simulated drive is passed on unchanged.
    if (const DriveConfig* drive = set.find(args[i + 1])) args[i + 1] = set.imagePath(*drive);
  }
  std::string program = realProgram();
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execvp(program.c_str(), argv.data());
  std::fprintf(stderr, "mkisofs-sim: cannot run %s\n", program.c_str());
  return 127;
}

}  // namespace emberd
