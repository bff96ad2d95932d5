// Refuses, before a byte is uploaded, a burn that cannot succeed for its size: more than the
// server keeps per session, or more than the medium holds. The limit comes from the server's
// status.json ("spool"/"session_limit_bytes") or, from a server without one, its status page
// ("800 MB per project"); the medium's capacity from what status.json reports of the writers,
// else the nominal size of the medium asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Invocation.h"

namespace emberd::ember {

class FitCheck {
 public:
  /// Nominal capacity of a blank medium: an 80-minute CD-R, a single-layer DVD+R(W), a
  /// single-layer BD-R(E) of 25 GB.
  static std::uint64_t nominalCapacity(Medium medium);
  /// The medium's name as "setMedium" takes it and status.json reports it: "CD-R", "DVD+RW",
  /// "DVD+R", "BD-R", "BD-RE".
  static std::string setMediumWord(Medium medium);
  /// Whether a medium status.json names is of the kind asked for (any CD for a CD).
  static bool sameMedium(const std::string& reportedName, Medium medium);
  /// The per-session limit in bytes from the status page's spool row, if it shows one.
  static std::optional<std::uint64_t> limitFromStatusPage(const std::string& html);
  /// Throws ClientError (refused) naming both sizes when `bytes` exceeds `limit` or
  /// `capacity`; a limit not known is not checked.
  static void check(std::uint64_t bytes, std::optional<std::uint64_t> limit,
                    std::optional<std::uint64_t> capacity, const std::string& mediumName);
  /// Asks the server for its limit and the medium's capacity and checks `bytes` against them.
  static void checkWithServer(const ServerSettings& server, const JobSettings& job,
                              std::uint64_t bytes, bool imageOrData);
};

}  // namespace emberd::ember
