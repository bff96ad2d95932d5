// The status page as a person sees it: Debian's chromium, headless, loads it from the real
// daemon, and the test reads the document the browser built (and keeps a screenshot).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/DaemonFixture.h"
#include "support/WebClient.h"

extern char** environ;

namespace emberd {
namespace {

namespace fs = std::filesystem;

constexpr int kBrowserTimeoutMillis = 60000;

/// The browser found on PATH, if any.
std::optional<fs::path> findChromium() {
  const char* path = getenv("PATH");
  std::string directories = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= directories.size()) {
    std::size_t end = directories.find(':', start);
    std::string directory = directories.substr(start, end - start);
    for (const char* name : {"chromium", "chromium-browser"}) {
      fs::path candidate = fs::path(directory.empty() ? "." : directory) / name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

struct BrowserRun {
  int exitStatus = -1;  // -1: killed after the time-out
  std::string output;   // standard output (the dumped document)
};

/// Runs the headless browser with `extra` arguments and `url`, in a fresh profile directory;
/// its diagnostics go to `errorLog`.
BrowserRun runChromium(const fs::path& browser, const fs::path& profile, const fs::path& errorLog,
                       const std::vector<std::string>& extra, const std::string& url) {
  std::vector<std::string> arguments = {browser.string(),
                                        "--headless",
                                        "--disable-gpu",
                                        "--disable-quic",
                                        "--no-first-run",
                                        "--disable-background-networking",
                                        "--disable-component-update",
                                        "--disable-sync",
                                        "--user-data-dir=" + profile.string()};
  // The sandbox cannot start for root; everyone else keeps it.
  if (geteuid() == 0) arguments.push_back("--no-sandbox");
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  arguments.push_back(url);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  int errorFd = open(errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t child = fork();
  if (child == 0) {
    int nullFd = open("/dev/null", O_RDONLY);
    dup2(nullFd, 0);
    dup2(out[1], 1);
    dup2(errorFd, 2);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  close(out[1]);
  close(errorFd);

  BrowserRun run;
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kBrowserTimeoutMillis);
  bool timedOut = false;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd watched{out[0], POLLIN, 0};
    if (poll(&watched, 1, static_cast<int>(left.count())) <= 0) continue;
    char block[4096];
    ssize_t n = read(out[0], block, sizeof block);
    if (n <= 0) break;
    run.output.append(block, static_cast<size_t>(n));
  }
  close(out[0]);
  if (timedOut) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  run.exitStatus = !timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class BrowserTest : public test_support::DaemonTest {
 protected:
  void SetUp() override {
    browser = findChromium();
    ASSERT_TRUE(browser.has_value()) << "chromium is not installed (scripts/install-deps installs it)";
    std::ofstream(tree.logDir / "sessions")
        << "20240301 09:00:00 alice 00:05:00 00:03:00 734003200 S OK\n";
    DaemonTest::SetUp();
    test_support::installWebroot(tree);
  }

  BrowserRun load(const std::vector<std::string>& extra, const std::string& uri) {
    fs::path profile = tree.root / ("browser-profile-" + std::to_string(++runs));
    fs::create_directories(profile);
    return runChromium(*browser, profile, tree.root / "browser.err", extra,
                       "http://127.0.0.1:" + std::to_string(port) + uri);
  }

  std::string browserErrors() const {
    std::ifstream file(tree.root / "browser.err");
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  std::optional<fs::path> browser;
  int runs = 0;
};

TEST_F(BrowserTest, RendersTheStatusTablesAsTheServerFilledThem) {
  BrowserRun run = load({"--dump-dom"}, "/status.html");
  ASSERT_EQ(run.exitStatus, 0) << browserErrors();
  const std::string& dom = run.output;
  ASSERT_NE(dom.find("<h2>CD writers</h2>"), std::string::npos) << dom << browserErrors();
  // The writers table holds the simulator's writer, free, as one row of four cells.
  std::size_t writers = dom.find("<h2>CD writers</h2>");
  std::size_t row = dom.find("<td bgcolor=\"#ffffff\">1</td>", writers);
  ASSERT_NE(row, std::string::npos) << dom;
  std::size_t rowEnd = dom.find("</tr>", row);
  std::string writerRow = dom.substr(row, rowEnd - row);
  EXPECT_NE(writerRow.find(">free</td>"), std::string::npos) << writerRow;
  EXPECT_NE(writerRow.find(">&nbsp;</td>"), std::string::npos) << writerRow;
  // The parser kept the rows inside their tables: the history sits in its own section.
  std::size_t history = dom.find("<h2>Last sessions</h2>");
  ASSERT_NE(history, std::string::npos);
  EXPECT_GT(dom.find(">alice</td>"), history);
  EXPECT_NE(dom.find(">Connections</td>"), std::string::npos);
  EXPECT_EQ(dom.find("i18n"), std::string::npos);
}

TEST_F(BrowserTest, TakesAScreenshotOfThePage) {
  fs::path picture = tree.root / "status.png";
  BrowserRun run =
      load({"--screenshot=" + picture.string(), "--window-size=1100,900", "--hide-scrollbars"},
           "/status.html");
  ASSERT_EQ(run.exitStatus, 0) << browserErrors();
  std::ifstream file(picture, std::ios::binary);
  char magic[8] = {};
  file.read(magic, sizeof magic);
  EXPECT_EQ(std::string(magic, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << browserErrors();
  // Kept for a look when asked for: EMBERD_SCREENSHOT names where to put it.
  if (const char* keep = getenv("EMBERD_SCREENSHOT")) {
    fs::copy_file(picture, keep, fs::copy_options::overwrite_existing);
  }
}

}  // namespace
}  // namespace emberd
