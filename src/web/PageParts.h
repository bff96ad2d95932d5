#pragma once

#include "foundation/String.h"

namespace emberd {

/// The generated parts of the server's own pages that the status module builds: the server
/// check, the status tables and the About page. The status module registers its builders here
/// at start-up, so the web server needs no compile-time knowledge of it; a part whose builder
/// is not registered is inserted as empty text (the server check then counts as passed).
/// Every builder returns a new String the caller owns.
struct PageParts {
  using Builder = String* (*)();

  Builder checkServer = nullptr;
  Builder writersTable = nullptr;
  Builder readersTable = nullptr;
  Builder connectionsTable = nullptr;
  Builder sessionsTable = nullptr;
  Builder storeTable = nullptr;
  Builder statisticsTable = nullptr;
  Builder aboutPage = nullptr;

  /// The part built by `builder`, or an empty String when it is not registered.
  static String build(Builder builder);
};

/// The registry the web server reads.
extern PageParts pageParts;

}  // namespace emberd
