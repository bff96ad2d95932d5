// DriveState: reading and writing a simulated drive's state file.
#include "DriveState.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "SimText.h"

namespace emberd {

namespace {

// Converts a drive's tray and medium between memory and a text file of key=value lines, where each
// track has a line of its own. Reading starts from a default state and overwrites what the lines
// mention, while writing puts out the complete state. Both sides must agree on the track field
// order: "1 data 0 300 1" means number 1, start 0, 300 blocks, session 1.
Track parseTrack(const std::string& value, const std::string& path) {
  std::istringstream in(value);
  Track track;
  std::string mode;
  if (!(in >> track.number >> mode >> track.start >> track.blocks >> track.session) ||
      (mode != "data" && mode != "audio"))
    throw std::runtime_error("bad track line in " + path + ": " + value);
  track.audio = mode == "audio";
  return track;
}

bool parseFlag(const std::string& value) { return value == "yes" || value == "1"; }

}  // namespace

// A file that can't be opened yields no lines and so gives the default state, not an error. Blank
// lines, "#" lines and unknown keys are skipped, but a line without "=" throws.
DriveState DriveState::read(const std::string& path) {
  DriveState state;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    size_t equals = line.find('=');
    if (equals == std::string::npos) throw std::runtime_error("bad line in " + path + ": " + line);
    std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    if (key == "tray") {
      state.trayOpen = value == "open";
    } else if (key == "medium") {
      auto kind = parseMediumKind(value);
      if (!kind) throw std::runtime_error("unknown medium in " + path + ": " + value);
      state.medium.kind = *kind;
    } else if (key == "capacity") {
      state.medium.capacity = std::stol(value);
    } else if (key == "closed") {
      state.medium.closed = parseFlag(value);
    } else if (key == "formatted") {
      state.medium.formatted = parseFlag(value);
    } else if (key == "track") {
      // Tracks are appended in file order, which is the order write() puts them out.
      state.medium.tracks.push_back(parseTrack(value, path));
    }
  }
  return state;
}

void DriveState::write(const std::string& path) const {
  std::string temporary = path + ".new";
  {
    // The inner scope closes the stream before the rename below.
    std::ofstream out(temporary, std::ios::trunc);
    out << "tray=" << (trayOpen ? "open" : "closed") << "\n"
        << "medium=" << mediumKindName(medium.kind) << "\n"
        << "capacity=" << medium.capacity << "\n"
        << "closed=" << (medium.closed ? "yes" : "no") << "\n"
        << "formatted=" << (medium.formatted ? "yes" : "no") << "\n";
    for (const Track& track : medium.tracks)
      out << "track=" << track.number << " " << (track.audio ? "audio" : "data") << " "
          << track.start << " " << track.blocks << " " << track.session << "\n";
    if (!out.flush()) throw std::runtime_error("cannot write " + temporary);
  }
  // Replacing the file only after a successful flush means a failed write leaves the previous
  // state in place.
  if (std::rename(temporary.c_str(), path.c_str()) != 0)
    throw std::runtime_error("cannot rename " + temporary + " to " + path);
}

}  // namespace emberd
