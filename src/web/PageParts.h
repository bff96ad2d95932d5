// PageParts: the registry of the generated parts of the server's own pages, which the status module
// fills.
#pragma once

#include <string>

namespace emberd {

/// The generated parts of the server's own pages that the status module builds: the server
/// check, the status tables and the About page. The status module registers its builders here
/// at start-up, so the web server needs no compile-time knowledge of it; a part whose builder
/// is not registered is inserted as empty text (the server check then counts as passed).
/// Every builder appends its part to the text it is given.
struct PageParts {
  using Builder = void (*)(std::string& into);

  Builder checkServer = nullptr;
  Builder writersTable = nullptr;
  Builder readersTable = nullptr;
  Builder connectionsTable = nullptr;
  Builder sessionsTable = nullptr;
  Builder storeTable = nullptr;
  Builder statisticsTable = nullptr;
  Builder aboutPage = nullptr;

  /// Puts the part built by `builder` in `into` (emptied first; empty when not registered).
  static void build(Builder builder, std::string& into);
};

/// The registry the web server reads.
extern PageParts pageParts;

}  // namespace emberd
