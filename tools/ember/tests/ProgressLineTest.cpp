// ember's progress that holds still: one bar width whatever the phase and its text, one
// decimal for every amount, rates from what the tools counted, lines of `ember watch` cut to
// the terminal, and the wait for a session slot with its place, its time and Ctrl-C.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "ClientError.h"
#include "FakeServer.h"
#include "Interrupt.h"
#include "ProgressDisplay.h"
#include "ProtocolClient.h"
#include "RateMeter.h"
#include "SessionSlotWait.h"
#include "StatusView.h"
#include "Subcommands.h"
#include "Units.h"

namespace emberd::ember {
namespace {

using test_support::FakeClientLink;
using test_support::FakeServer;

ExitStatus statusOf(const std::function<void()>& action, std::string* message = nullptr) {
  try {
    action();
  } catch (const ClientError& error) {
    if (message) *message = error.what();
    return error.status();
  }
  return ExitStatus::success;
}

/// The columns at which each drawing of the terminal line holds its bar and its text: the
/// bar's first and last cell and where the text after it begins (-1 where absent).
struct Drawn {
  std::string line;
  long barStart, barEnd, detailStart;
};

std::vector<Drawn> drawings(const std::string& output, const std::vector<std::string>& details) {
  std::vector<Drawn> found;
  std::istringstream in(output);
  std::string piece;
  while (std::getline(in, piece, '\r')) {
    const std::size_t end = piece.find("\033[K");
    if (end == std::string::npos || end == 0) continue;
    const std::string line = piece.substr(0, end);
    long detail = -1;
    for (const std::string& text : details)
      if (!text.empty() && line.find(text) != std::string::npos)
        detail = static_cast<long>(line.find(text));
    const std::size_t open = line.find('[');
    const std::size_t close = line.find(']');
    found.push_back(Drawn{line, open == std::string::npos ? -1 : static_cast<long>(open),
                          close == std::string::npos ? -1 : static_cast<long>(close), detail});
  }
  return found;
}

TEST(ProgressLine, TheBarAndItsTextKeepTheirColumnsInEveryPhaseWithABar) {
  struct Step {
    const char* label;
    std::optional<double> percent;
    const char* detail;
  };
  const Step steps[] = {
      {"uploading", 10, "1.0 of 10.0 MB, 1.0 MB/s, 0:09 left"},
      {"making image", 40, ""},
      {"writing", 50, "24.0 of 48.0 MB"},
      {"writing", 75, "36.0 of 48.0 MB, 12.3 MB/s, 0:01 left"},
      {"fixating", std::nullopt, ""},
      {"verifying (copy 2 of 3)", 5, "2.4 of 48.0 MB, 2.0 MB/s, 0:23 left"},
      {"waiting for a medium", std::nullopt, "insert a medium; Ctrl-C cancels"},
  };
  for (int width : {60, 80, 132}) {
    std::ostringstream out;
    std::vector<std::string> details;
    {
      ProgressDisplay display(out, true, width);
      for (const Step& step : steps) {
        display.update(step.label, step.percent, step.detail);
        details.push_back(step.detail);
      }
    }
    const std::vector<Drawn> drawn = drawings(out.str(), details);
    ASSERT_EQ(drawn.size(), std::size(steps)) << out.str();
    const int cells = ProgressDisplay::barCells(width);
    long detailColumn = -1;
    for (const Drawn& line : drawn) {
      EXPECT_LT(static_cast<long>(line.line.size()), width) << line.line;
      if (line.barStart >= 0) {
        EXPECT_EQ(line.barEnd - line.barStart - 1, cells) << line.line;
      }
      if (line.detailStart < 0 || line.barStart < 0) continue;
      // Labels longer than the label column push the rest by what they are longer.
      if (line.line.rfind("verifying (copy", 0) == 0) continue;
      if (detailColumn < 0) detailColumn = line.detailStart;
      EXPECT_EQ(line.detailStart, detailColumn) << width << ": " << line.line;
    }
  }
}

TEST(ProgressLine, AmountsHaveOneDecimalWhateverTheirSize) {
  EXPECT_EQ(amountText(0, 734.0 * 1048576), "0.0 of 734.0 MB");
  EXPECT_EQ(amountText(12.34 * 1048576, 45 * 1048576), "12.3 of 45.0 MB");
  EXPECT_EQ(amountText(4000.0 * 1048576, 4480.5 * 1048576), "4000.0 of 4480.5 MB");
}

TEST(ProgressLine, RateAndTimeLeftFollowAnAmount) {
  RateMeter meter;
  EXPECT_EQ(meter.suffix(100 << 20), "");
  meter.sample(0, 0);
  EXPECT_EQ(meter.suffix(100 << 20), "");
  meter.sample(10, 20 << 20);
  EXPECT_EQ(meter.suffix(100 << 20), ", 2.0 MB/s, 0:40 left");
  meter.sample(50, 100 << 20);
  EXPECT_EQ(meter.suffix(100 << 20), ", 2.0 MB/s") << "nothing left to wait for";
}

TEST(ProgressLine, WatchLinesAreCutToTheTerminalsColumnsNeverInsideACharacter) {
  struct Case {
    const char* line;
    int columns;
    const char* cut;
  };
  const Case cases[] = {
      {"  1  1,0,0  writing", 80, "  1  1,0,0  writing"},
      {"  1  1,0,0  writing", 10, "  1  1,0,0"},
      {"J\xC3\xBCrgen waits", 3, "J\xC3\xBCr"},
      {"J\xC3\xBCrgen waits", 2, "J\xC3\xBC"},
      {"J\xC3\xBCrgen waits", 1, "J"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 1, "\xE2\x82\xAC"},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusView::cut(c.line, c.columns), c.cut) << c.line;
}

TEST(ProgressLine, TheTerminalsWidthFallsBackOnColumns) {
  // The tests' standard output is no terminal (a pipe or a file under ctest).
  if (ProgressDisplay::stdoutIsTerminal()) GTEST_SKIP() << "standard output is a terminal";
  const char* before = std::getenv("COLUMNS");
  const std::string saved = before ? before : "";
  ::setenv("COLUMNS", "123", 1);
  EXPECT_EQ(ProgressDisplay::terminalWidth(), 123);
  ::unsetenv("COLUMNS");
  EXPECT_EQ(ProgressDisplay::terminalWidth(), 80);
  if (before) ::setenv("COLUMNS", saved.c_str(), 1);
}

/// A local file of `size` bytes in a directory of its own.
class LocalFile {
 public:
  explicit LocalFile(std::size_t size) {
    char pattern[] = "/tmp/ember-progress-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    path_ = dir_ / "data.bin";
    std::ofstream(path_, std::ios::binary) << std::string(size, 'd');
  }
  ~LocalFile() { std::filesystem::remove_all(dir_); }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

Invocation burnOf(const std::string& path, int port) {
  Invocation invocation;
  invocation.subcommand = "burn";
  invocation.server.host = "127.0.0.1";
  invocation.server.port = port;
  invocation.operands = {path};
  return invocation;
}

std::string firstWord(const std::string& line) { return line.substr(0, line.find(' ')); }

TEST(ProgressLine, TheVerifyAmountIsTheBytesTheVerifierCompared) {
  // The server's percentage says 5 MB are half; the verifier says how many it compared.
  LocalFile file(100);
  FakeServer server(FakeServer::standardGreeting(),
                    [](const std::string& line, FakeClientLink& link) {
                      if (firstWord(line) == "putFile") link.readBytes(100);
                      if (firstWord(line) != "burnSession") return link.send("OK \n");
                      link.send(
                          "HINT writer reserved\nHINT CD detected\nHINT cdrecord started\n"
                          "HINT fixating\nHINT verifying\nAssayer 1 MB verified\n"
                          "HINT percentDone 10\nAssayer 5 MB verified\nHINT percentDone 50\n"
                          "Assayer verify ok: 5 MB compared\nOK cdrecord success\n");
                    });
  Invocation invocation = burnOf(file.path(), server.port());
  invocation.job.verify = true;
  testing::internal::CaptureStdout();
  const ExitStatus status = statusOf([&] { runBurn(invocation); });
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, ExitStatus::success) << output;
  EXPECT_NE(output.find("verifying: 50% (5.0 of 10.0 MB"), std::string::npos) << output;
}

/// A server whose session slots are taken: "newSession" waits at `rank` until any line
/// arrives, which it answers after the wait's ERR. `pressed` runs once the rank was sent.
FakeServer::Handler slotQueueHandler(int rank, std::string& cancelLine,
                                     std::function<void()> pressed) {
  return [rank, &cancelLine, pressed](const std::string& line, FakeClientLink& link) {
    if (firstWord(line) != "newSession") return link.send("OK \n");
    link.send("HINT rank " + std::to_string(rank) + "\n");
    pressed();
    link.readLine(cancelLine);
    link.send("ERR Waiting for session cancelled.\nOK \n");
  };
}

TEST(ProgressLine, CtrlCWhileWaitingForASessionSlotCancelsWithExit5) {
  Interrupt::install();
  LocalFile file(100);
  std::string cancelLine;
  FakeServer server(FakeServer::standardGreeting(),
                    slotQueueHandler(2, cancelLine, [] { Interrupt::raise(); }));
  testing::internal::CaptureStdout();
  std::string message;
  const ExitStatus status =
      statusOf([&] { runBurn(burnOf(file.path(), server.port())); }, &message);
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, ExitStatus::cancelled) << message << "\n" << output;
  EXPECT_EQ(static_cast<int>(status), 5);
  EXPECT_EQ(cancelLine, "noop");
  EXPECT_NE(output.find("waiting for a session slot (place 2, waited 0:00"), std::string::npos)
      << output;
  for (const std::string& line : server.lines()) EXPECT_NE(firstWord(line), "putFile") << line;
}

/// A terminal stand-in that presses Ctrl-C once what was drawn matches `awaited`.
class PressingWhenDrawn : public std::stringbuf {
 public:
  explicit PressingWhenDrawn(std::string awaited) : awaited_(std::move(awaited)) {}

 protected:
  int sync() override {
    if (!pressed_ && std::regex_search(str(), awaited_)) {
      pressed_ = true;
      Interrupt::raise();
    }
    return 0;
  }

 private:
  std::regex awaited_;
  bool pressed_ = false;
};

TEST(ProgressLine, TheSlotWaitRedrawsTheTimeWaitedUntilCtrlC) {
  // Nothing new comes from the server: the line is redrawn each second with the time waited,
  // and Ctrl-C is pressed once a whole second shows.
  Interrupt::install();
  std::string cancelLine;
  FakeServer server(FakeServer::standardGreeting(), slotQueueHandler(1, cancelLine, [] {}));
  ProtocolClient client(Connection::open("127.0.0.1", server.port()));
  client.start();
  PressingWhenDrawn terminal("waited 0:0[1-9]");
  std::ostream out(&terminal);
  std::string message;
  {
    ProgressDisplay display(out, true, 80);
    EXPECT_EQ(statusOf([&] { SessionSlotWait(client, display).run("newSession"); }, &message),
              ExitStatus::cancelled)
        << message;
  }
  EXPECT_EQ(cancelLine, "noop");
  const std::string drawn = terminal.str();
  EXPECT_NE(drawn.find("waiting for a session slot"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("next in the queue, waited 0:00; Ctrl-C cancels"), std::string::npos)
      << drawn;
  EXPECT_TRUE(std::regex_search(drawn, std::regex("next in the queue, waited 0:0[1-9]"))) << drawn;
}

}  // namespace
}  // namespace emberd::ember
