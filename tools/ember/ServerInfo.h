// What the server tells about itself in its greeting: product and version, the first writer,
// and the features announced as HINT lines.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace emberd::ember {

struct ServerInfo {
  std::string product;  // first INFO word, "Emberd"
  std::string version;
  std::string writer;              // from INFO "using "<name>""
  std::set<std::string> features;  // anonymousUse, audioCDSupport, cdrdao, copySupport,
                                   // DVDplusRWSupport, mp3, overburnSupport, verify
  int defaultSpeed = 0;
  int maxSpeed = 0;
  int maxCopies = 1;
  std::vector<std::string> greeting;  // the other INFO lines (the greeting file)

  bool has(const std::string& feature) const { return features.count(feature) > 0; }
  /// Takes one line of the greeting.
  void take(const std::string& kind, const std::string& text);
};

}  // namespace emberd::ember
