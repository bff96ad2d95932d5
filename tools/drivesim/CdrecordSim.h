// The simulated CD writing tool (run as "cdrecord-dummy"): scans, inquires, writes, blanks and
// inspects the simulated drives, printing the lines the real tool prints in verbose mode.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "SimSet.h"

namespace emberd {

class CdrecordSim {
 public:
  CdrecordSim(const SimSet& set, std::vector<std::string> arguments);
  // Runs the operation the arguments ask for; returns the exit status.
  int run();

 private:
  struct TrackSource {
    std::string path;  // "-" for standard input
    bool audio = false;
    bool pad = false;
    long long bytes = -1;  // -1 while unknown (standard input without tsize=)
    long padBlocks = 0;
  };

  void parseArguments();
  int scanBus() const;
  int inquire();
  int eject();
  int load();
  int readATIP();
  int readTOC();
  int readMultiSessionInfo();
  int blank();
  int write();

  const DriveConfig& drive() const;
  DriveState loadForUse();  // closes the tray as the real tool does before using the medium
  void printBanner() const;
  void printInquiry() const;
  void printATIP(const Medium& medium) const;
  void printCommand(const char* name, const char* cdb) const;
  void printSense(int key, const char* keyText, int code, int qualifier, const char* text) const;
  void printNoMediumTrace(const DriveState& state) const;
  void printDriverLines() const;
  int writeSpeed() const;
  bool prepareTracks();
  bool copyTrack(const TrackSource& source, int number, long start, long sectorBytes, long& blocks);
  void commitSession(DriveState& state, long start, const std::vector<long>& blocks) const;

  const SimSet& set;
  std::vector<std::string> args;
  std::string device;
  int speed = 0;
  int gracetime = 9;
  bool verbose = false;
  bool scsiTrace = false;
  bool dummy = false;
  bool multi = false;
  bool dao = false;
  bool overburn = false;
  bool ejectAfter = false;
  bool loadOnly = false;
  bool waitInput = false;
  bool isosize = false;
  std::string action;  // "-version", "-scanbus", "-inq", "-atip", ... or empty for a write
  std::string blankMode;
  std::optional<long long> tsize;
  long padsize = 0;
  std::vector<TrackSource> tracks;
};

}  // namespace emberd
