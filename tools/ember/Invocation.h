// What one run of ember was asked to do: the subcommand with its operands and every option,
// as parsed from the command line and the environment.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "TlsSettings.h"

namespace emberd::ember {

/// Medium word of the "setMedium" command.
enum class Medium { cd, dvdPlusRW, dvdPlusR, bdR, bdRE };

/// One server: a host name or address and its port.
struct ServerAddress {
  std::string host;
  int port = 12411;
};

/// How the server is reached and who the user is.
struct ServerSettings {
  std::string host = "localhost";
  int port = 12411;
  /// Every server of a --host list of more than one; a job picks one of them.
  std::vector<ServerAddress> alternatives;
  std::string user;      // account ID; empty for anonymous use
  std::string password;  // from EMBER_PASSWORD; empty means: ask on the terminal
  TlsSettings tls;
};

/// The job options a burn, copy or blank may set on the server.
struct JobSettings {
  int copies = 1;
  std::optional<int> speed;
  bool verify = false;
  std::optional<bool> manifest;  // a SHA256SUMS at the disc root; unset: the server's default
  bool simulate = false;         // laser off
  bool multiSession = false;     // leave the disc open for a further session
  bool joliet = true;
  bool rockRidge = true;
  bool hfs = false;
  std::optional<std::string> volumeId;
  std::optional<std::string> bootImage;  // path of the boot image inside the disc
  Medium medium = Medium::cd;
  bool offline = false;
  bool showOutput = false;  // print the tools' own output lines
  bool blankFirst = false;  // blank a rewritable medium before writing
  bool dao = false;
  bool overburn = false;
  bool format = false;           // format a DVD+RW or BD-RE before writing
  bool defectManagement = true;  // BD: the drive's spare areas, as drives do by default
  bool dvdVideo = false;
  bool requireEmpty = false;    // refuse a medium that is not blank
  std::optional<int> priority;  // in the writer queue; none: the account's own
};

/// What kind of session `ember burn` builds from its paths.
enum class SessionKind { automatic, data, audio };

struct Invocation {
  std::string subcommand;  // empty when only --help or --version was given
  bool help = false;
  bool json = false;  // ember status --json: the server's status.json as it is
  bool version = false;
  ServerSettings server;
  JobSettings job;
  SessionKind kind = SessionKind::automatic;
  std::string sessionName;  // --session: a named session kept on the server
  std::string blankMode = "fast";
  bool copiesGiven = false;  // --copies was given (ember rerun keeps the job's own otherwise)
  bool all = false;          // ember jobs --all: everyone's jobs, for an administrator
  int jobId = 0;             // ember hold / release: the job's number
  std::vector<std::string> operands;
};

}  // namespace emberd::ember
