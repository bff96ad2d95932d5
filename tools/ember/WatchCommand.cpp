// ember watch: the server's writers, their jobs and the queue, read from /status.json every
// two seconds. On a terminal the picture is redrawn in place; otherwise a new picture is
// printed (after a blank line) whenever it changed. Ctrl-C ends it, also while a fetch waits
// for the server.
#include <poll.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "ClientError.h"
#include "Interrupt.h"
#include "ProgressDisplay.h"
#include "StatusJson.h"
#include "StatusPage.h"
#include "StatusView.h"
#include "Subcommands.h"

namespace emberd::ember {
namespace {

constexpr int refreshMillis = 2000;

/// Waits for the next refresh; false when Ctrl-C was pressed.
bool pause() {
  pollfd watched{Interrupt::fd(), POLLIN, 0};
  if (::poll(&watched, Interrupt::fd() >= 0 ? 1 : 0, refreshMillis) > 0) {
    Interrupt::take();
    return false;
  }
  return true;
}

std::string statusJson(const Invocation& invocation) {
  return StatusPage::fetchDocument(invocation.server.host, invocation.server.port, "/status.json",
                                   "status.json");
}

/// The document of the next picture; nothing when Ctrl-C was pressed while it was fetched.
std::optional<std::string> statusJsonUnlessInterrupted(const Invocation& invocation) {
  std::optional<std::string> text =
      StatusPage::fetchDocumentUnless(Interrupt::fd(), invocation.server.host,
                                      invocation.server.port, "/status.json", "status.json");
  if (!text) Interrupt::take();
  return text;
}

}  // namespace

int runStatusJson(const Invocation& invocation) {
  std::string text = statusJson(invocation);
  std::cout << text;
  if (!text.empty() && text.back() != '\n') std::cout << "\n";
  return static_cast<int>(ExitStatus::success);
}

int runWatch(const Invocation& invocation) {
  const bool terminal = ProgressDisplay::stdoutIsTerminal();
  std::vector<std::string> shown;
  do {
    const std::optional<std::string> text = statusJsonUnlessInterrupted(invocation);
    if (!text) break;
    const std::vector<std::string> lines = StatusView::lines(StatusJson::parse(*text));
    if (terminal) {
      // A line longer than the terminal would wrap and push the picture's top off the
      // screen: each is cut to the width, asked again for each picture (windows change).
      const int columns = ProgressDisplay::terminalWidth();
      std::cout << "\033[H\033[J";  // home and clear: the new picture replaces the old
      for (const auto& line : lines) std::cout << StatusView::cut(line, columns) << "\n";
      std::cout << StatusView::cut("(every 2 s; Ctrl-C ends)", columns) << std::flush;
    } else if (lines != shown) {
      if (!shown.empty()) std::cout << "\n";
      for (const auto& line : lines) std::cout << line << "\n";
      std::cout << std::flush;
    }
    shown = lines;
  } while (pause());
  if (terminal) std::cout << "\n";
  return static_cast<int>(ExitStatus::success);
}

}  // namespace emberd::ember
