// Fuzzes the reading of the sessions statistics file ("sessions" in the log directory), from
// which the status page loads its history of finished sessions at start: the input is the
// file's content, as old, damaged or hand-edited as it may be. The history table must keep at
// most its number of rows and show every text from the file escaped, and the totals must be
// counted without overflow.
//
// Input: byte 0 says whether users are shown; the rest is the file.

#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "config/Config.h"
#include "web/Status.h"

namespace {

/// A tag no table has: found in a table it came from the file unescaped.
constexpr const char* kForeignTag = "<evil";

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emberd;
  if (size < 1) return 0;
  config.showUsers = (data[0] & 1) != 0;
  const std::string path = fuzz::scratchDirectory() + "/sessions";
  fuzz::writeFile(path, data + 1, size - 1);
  Status status;
  status.loadHistory(path.c_str());
  status.addSession("20270104", "10:00:00", "anna@10.0.0.7", 1 << 20, "OK", true);
  std::string sessions;
  status.appendSessionsTable(sessions);
  std::string totals;
  status.appendStatisticsTable(totals);
  if (countOf(sessions, "<tr>") > Status::kHistorySize + 1) abort();
  if (sessions.find(kForeignTag) != std::string::npos) abort();
  if (totals.find(kForeignTag) != std::string::npos) abort();
  return 0;
}
