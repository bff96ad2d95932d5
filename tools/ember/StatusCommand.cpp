// ember status: the greeting tells about the server and its features, the status page about
// the writers, readers and the connections and session slots in use.
#include <cctype>
#include <iostream>
#include <optional>

#include "ClientError.h"
#include "ProtocolClient.h"
#include "StatusPage.h"
#include "Subcommands.h"

namespace emberd::ember {
namespace {

// Pairs a HINT word of the greeting with the wording shown to the user.
struct Feature {
  const char* hint;
  const char* text;
};

// The order here is the order of output. A hint without an entry is not printed.
const Feature featureNames[] = {
    {"anonymousUse", "anonymous use"}, {"audioCDSupport", "audio CDs"},
    {"mp3", "MP3 decoding"},           {"copySupport", "CD copies"},
    {"cdrdao", "copies with cdrdao"},  {"DVDplusRWSupport", "DVD+RW/DVD+R"},
    {"verify", "verification"},        {"overburnSupport", "overburning"},
};

void printGreeting(const ServerInfo& info, const Invocation& invocation) {
  std::cout << "Server:   " << info.product << " " << info.version << " at "
            << invocation.server.host << ":" << invocation.server.port << "\n";
  if (!info.writer.empty()) std::cout << "Writer:   " << info.writer << "\n";
  std::string features;
  for (const auto& feature : featureNames)
    if (info.has(feature.hint))
      features += (features.empty() ? "" : ", ") + std::string(feature.text);
  // The fallback appears when none of the hints in the table was announced. With "mp3" and
  // "anonymousUse" the line reads "anonymous use, MP3 decoding", in table order.
  std::cout << "Offers:   " << (features.empty() ? "data discs only" : features) << "\n";
  std::cout << "Speed:    " << info.defaultSpeed << " by default, at most " << info.maxSpeed
            << "; at most " << info.maxCopies << (info.maxCopies == 1 ? " copy" : " copies")
            << " per job\n";
  // Indented by ten blanks to line up with the values above.
  for (const auto& line : info.greeting) std::cout << "          " << line << "\n";
}

void printDevices(const char* title, const std::vector<DeviceStatus>& devices) {
  // Without devices the title is left out too.
  if (devices.empty()) return;
  std::cout << title << "\n";
  for (const auto& device : devices) {
    std::cout << "  " << device.number << "  " << device.name << "  " << device.state;
    if (!device.detail.empty()) std::cout << "  " << device.detail;
    std::cout << "\n";
  }
}

bool startsWithDigit(const std::string& text) {
  // The cast is needed because isdigit is undefined for negative char values, which bytes above
  // 0x7F can be.
  return !text.empty() && std::isdigit(static_cast<unsigned char>(text[0]));
}

/// The spool area's rows, whose first cell is the amount stored and the second its limit:
/// "3 projects" / "800 MB per project", then "120 MB" / "1600 MB".
void printSpoolRow(const CounterRow& row) {
  // Needs at least one value; printCounters calls this only for rows with exactly one.
  const std::string& limit = row.values[0];
  // The wording of the limit tells the two rows apart: "800 MB per project" gives "Stored:   3
  // projects (at most 800 MB per project)", and "1600 MB" gives "Spool:    120 MB used of 1600
  // MB".
  if (limit.find("per project") != std::string::npos)
    std::cout << "Stored:   " << row.label << " (at most " << limit << ")\n";
  else
    std::cout << "Spool:    " << row.label << " used of " << limit << "\n";
}

void printCounters(const std::vector<CounterRow>& counters) {
  for (const auto& row : counters) {
    // Spool rows have no title of their own, so they are recognised by an amount in the label's
    // place. A first cell of digits alone does not arrive here, because StatusPage::parse treats
    // such a row as a device.
    if (startsWithDigit(row.label) && row.values.size() == 1) {
      printSpoolRow(row);
      continue;
    }
    // Known labels with exactly two values get a sentence, such as "Connections: 2 in use of 8".
    // Any other row, or a known one with another number of values, is listed with commas, so new
    // counters still show up.
    std::cout << row.label << ":";
    if (row.values.size() == 2 && (row.label == "Connections" || row.label == "Projects"))
      std::cout << " " << row.values[0] << " in use of " << row.values[1];
    else if (row.values.size() == 2 && (row.label == "Sessions" || row.label == "GB written"))
      std::cout << " " << row.values[0] << " since the server started, " << row.values[1]
                << " in all";
    else
      for (std::size_t i = 0; i < row.values.size(); ++i)
        std::cout << (i ? ", " : " ") << row.values[i];
    std::cout << "\n";
  }
}

}  // namespace

// Asks the server twice, first through the command protocol and then for its status page, each
// over its own connection. The exit status follows the greeting: a refusal is remembered and
// returned at the end, while a missing page alone still counts as success.
int runStatus(const Invocation& invocation) {
  std::optional<ClientError> greetingError;
  try {
    // Lives only in this block, so the client is destroyed before the page is fetched.
    ProtocolClient client(
        Connection::open(invocation.server.host, invocation.server.port, invocation.server.tls));
    const ServerInfo info = client.start();
    printGreeting(info, invocation);
    client.command("quit");
  } catch (const ClientError& error) {
    // A server that cannot be reached has no status page either.
    if (error.status() == ExitStatus::connection) throw;
    // Kept instead of thrown because the page may still explain the refusal, for instance with a
    // configuration error shown as "Problem:".
    greetingError = error;
    std::cout << "Server:   " << error.what() << "\n";
  }
  try {
    const StatusReport report = StatusPage::parse(
        StatusPage::fetch(invocation.server.host, invocation.server.port, invocation.server.tls));
    if (!report.error.empty()) std::cout << "Problem:  " << report.error << "\n";
    printDevices("Writers:", report.writers);
    printDevices("Readers:", report.readers);
    printCounters(report.counters);
  } catch (const ClientError& error) {
    // With neither greeting nor page there is nothing to show, so the page's error goes to the
    // caller.
    if (greetingError) throw;
    std::cout << "(no status page: " << error.what() << ")\n";
  }
  return static_cast<int>(greetingError ? greetingError->status() : ExitStatus::success);
}

}  // namespace emberd::ember
