// Choosing among several servers the one with a free writer and the shortest writer queue.
#include "HostChoice.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "ClientError.h"
#include "StatusJson.h"
#include "StatusPage.h"

namespace emberd::ember {
namespace {

// Splits off the port as text first and converts it in one place at the end. `entry` must not be
// empty, since its last character is read below; parseList() rejects empty entries before calling.
ServerAddress parseAddress(const std::string& entry, int defaultPort) {
  std::string host = entry;
  std::string port;
  if (!entry.empty() && entry.front() == '[') {  // [IPv6]:PORT
    const std::size_t close = entry.find(']');
    if (close == std::string::npos)
      throw ClientError(ExitStatus::usage, "--host: no ] after the address in \"" + entry + "\"");
    // The brackets are dropped from the host: "[::1]:2000" becomes host "::1" and port "2000".
    host = entry.substr(1, close - 1);
    if (close + 1 < entry.size() && entry[close + 1] == ':') port = entry.substr(close + 2);
  } else if (const std::size_t colon = entry.rfind(':');
             colon != std::string::npos && entry.find(':') == colon) {
    // Reached only when the entry has exactly one colon. An address with several, such as "::1",
    // can't be split without brackets, so it stays whole as the host and takes the default port.
    host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
  }
  if (host.empty()) throw ClientError(ExitStatus::usage, "--host: a server without a name");
  int number = defaultPort;
  // "host:" leaves `port` empty but still comes in here, where the conversion fails, so a
  // forgotten number is an error and not the default port.
  if (!port.empty() || entry.back() == ':') {
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    // Comparing `end` with the end of the text rejects trailing characters, as in "80x", which
    // from_chars alone would accept as 80.
    if (error != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535)
      throw ClientError(ExitStatus::usage,
                        "--host: the port of \"" + entry + "\" must be a number from 1 to 65535");
  }
  return {host, number};
}

}  // namespace

std::vector<ServerAddress> HostChoice::parseList(const std::string& text, int defaultPort) {
  std::vector<ServerAddress> list;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // Without a further comma the count is huge and substr() stops at the end of the text. After a
    // trailing comma, as in "a,", one more round finds an empty entry and throws.
    std::string entry = text.substr(start, comma - start);
    while (!entry.empty() && entry.front() == ' ') entry.erase(0, 1);
    while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    if (entry.empty())
      throw ClientError(ExitStatus::usage, "--host: an empty server name in \"" + text + "\"");
    list.push_back(parseAddress(entry, defaultPort));
    if (comma == std::string::npos) return list;
    start = comma + 1;
  }
}

HostChoice::Load HostChoice::loadOf(const nlohmann::json& status) {
  Load load;
  // Having a parsed status to read is what counts as reachable; a default Load is not.
  load.reachable = true;
  for (const nlohmann::json& writer : StatusJson::elements(status, "writers"))
    if (StatusJson::text(writer, "state") == "free" && StatusJson::member(writer, "job").is_null())
      ++load.freeWriters;
  for (const nlohmann::json& entry : StatusJson::elements(status, "queue"))
    if (StatusJson::text(entry, "waiting_for") == "writer") ++load.waiting;
  return load;
}

std::size_t HostChoice::best(const std::vector<Load>& loads) {
  // The size of the list, which is no valid index, stands for "none chosen yet".
  std::size_t chosen = loads.size();
  for (std::size_t i = 0; i < loads.size(); ++i) {
    const Load& load = loads[i];
    if (!load.reachable) continue;
    if (chosen == loads.size()) {
      chosen = i;
      continue;
    }
    const Load& current = loads[chosen];
    // The number of free writers matters only as zero or not. With (free 0, waiting 0), (free 1,
    // waiting 3) and (free 2, waiting 1), the second replaces the first, then the third wins by
    // its shorter queue. The strict comparison keeps the earlier server on a tie.
    const bool freer = (load.freeWriters > 0) != (current.freeWriters > 0)
                           ? load.freeWriters > 0
                           : load.waiting < current.waiting;
    if (freer) chosen = i;
  }
  if (chosen == loads.size())
    throw ClientError(ExitStatus::connection, "none of the servers answered");
  return chosen;
}

ServerSettings HostChoice::choose(const ServerSettings& server, std::ostream& note) {
  std::vector<Load> loads;
  for (const ServerAddress& address : server.alternatives) {
    Load load;
    try {
      load = loadOf(StatusJson::parse(
          StatusPage::fetchDocument(address.host, address.port, "/status.json", "status.json")));
    } catch (const ClientError& error) {
      note << "ember: " << address.host << ":" << address.port << " left out: " << error.what()
           << "\n";
    }
    // Also added after a failure, as unreachable, so that an index into `loads` names the same
    // server in `alternatives`.
    loads.push_back(load);
  }
  const std::size_t index = best(loads);
  // The copy keeps the user, password and TLS settings; only host and port change.
  ServerSettings chosen = server;
  chosen.host = server.alternatives[index].host;
  chosen.port = server.alternatives[index].port;
  const Load& load = loads[index];
  note << "ember: using " << chosen.host << ":" << chosen.port << " ("
       << (load.freeWriters > 0 ? std::to_string(load.freeWriters) + " free writer" +
                                      (load.freeWriters == 1 ? "" : "s")
                                : std::string("no free writer"))
       << ", " << load.waiting << " waiting)\n";
  return chosen;
}

}  // namespace emberd::ember
