// The pages as a person sees them: Debian's chromium, headless, loads them from the real
// daemon, and the test reads the document the browser built (and keeps a screenshot). The
// jobs page fills itself from /status.json; the browser follows a slow simulated burn on it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/DaemonFixture.h"
#include "support/DriveSimulator.h"
#include "support/Polling.h"
#include "support/ProtocolClient.h"
#include "support/RunProgram.h"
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
    ASSERT_TRUE(browser.has_value())
        << "chromium is not installed (scripts/install-deps installs it)";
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

/// A daemon whose one writer is fed blank CD-Rs by the simulator's robot. The simulator writes
/// at 1 MB a second while the test looks at a burn (a window far longer than the looks take,
/// also on a loaded machine), and at once when the test lets the burn finish.
class JobsPageTest : public BrowserTest {
 protected:
  void SetUp() override {
    unsetenv("EMBERD_SIM_RATE");
    test_support::ProgramRun init = test_support::driveSimulator(
        tree.simDir, {"init", tree.simDir.string(), "--writers", "1", "--autoload", "cd-r"});
    ASSERT_EQ(init.status, 0) << init.output;
    BrowserTest::SetUp();
    test_support::setSimulatorRate(tree.simDir, 1);
  }

  std::vector<std::string> extraConfig() const override {
    return {"imageOnTheFly=on", "ejectOnDone=on", "maxMBytesPerSession=100"};
  }

  /// The status document the jobs page fills itself from.
  nlohmann::json status() { return test_support::statusDocument(port); }

  /// Polls the status document until `shows` holds for it; false when it never does.
  template <typename Shows>
  bool waitForStatus(Shows shows) {
    return test_support::eventually([&] {
      const nlohmann::json document = status();
      return !document.is_discarded() && shows(document);
    });
  }

  /// The first writer's job in `document` while it writes, with the rate and the time left
  /// that the daemon knows from its second progress report on; null otherwise.
  static const nlohmann::json* writingJob(const nlohmann::json& document) {
    const nlohmann::json& writers = document["writers"];
    if (!writers.is_array() || writers.empty()) return nullptr;
    const nlohmann::json& job = writers[0]["job"];
    if (!job.is_object() || job["phase"] != "writing" || !job["bytes_done"].is_number() ||
        !job["rate"].is_number() || job["rate"].get<double>() <= 0 ||
        !job["eta_seconds"].is_number()) {
      return nullptr;
    }
    return &job;
  }

  /// A client with a session of one file of `megabytes` MB whose burn has been asked for.
  test_support::ProtocolClient startBurn(int megabytes) {
    test_support::ProtocolClient client = connectOk();
    EXPECT_TRUE(client.command("newSession").ok()) << logText();
    const std::string data(static_cast<std::size_t>(megabytes) << 20, 'x');
    client.sendLine("putFile data.bin " + std::to_string(data.size()) + " 644 0");
    client.sendRaw(data);
    EXPECT_TRUE(client.readReply().ok()) << logText();
    client.sendLine("burnSession");
    return client;
  }

  /// Reads the job's lines until one begins with `prefix`; false at the final reply.
  static bool readUntil(test_support::ProtocolClient& client, const std::string& prefix) {
    while (std::optional<std::string> line = client.readLine()) {
      if (line->rfind(prefix, 0) == 0) return true;
      if (line->rfind("OK", 0) == 0 || line->rfind("ERR", 0) == 0) return false;
    }
    return false;
  }

  /// The jobs page after its script ran for a few seconds of the browser's time: long
  /// enough for more than one refresh of the page in place.
  std::string jobsPage() {
    BrowserRun run = load({"--virtual-time-budget=5000", "--dump-dom"}, "/jobs.html");
    EXPECT_EQ(run.exitStatus, 0) << browserErrors();
    return run.output;
  }

  /// The text of the element that follows `marker` in `dom` up to its end tag `close`.
  static std::string after(const std::string& dom, const std::string& marker,
                           const std::string& close) {
    const std::size_t at = dom.find(marker);
    if (at == std::string::npos) return {};
    return dom.substr(at, dom.find(close, at) - at);
  }

  /// The megabytes done that the writer's card shows ("7.5 of 20.0 MB"), or -1.
  static double megabytesDone(const std::string& card) {
    std::smatch match;
    if (!std::regex_search(card, match, std::regex("([0-9.]+) of ([0-9.]+) MB"))) return -1;
    return std::stod(match[1]);
  }
};

TEST_F(JobsPageTest, FollowsASlowBurnFromTheQueueToTheEnd) {
  test_support::ProtocolClient first = startBurn(50);
  ASSERT_TRUE(readUntil(first, "HINT Track 01:")) << logText();
  test_support::ProtocolClient second = startBurn(1);
  ASSERT_TRUE(readUntil(second, "HINT rank")) << "the second job waits for the writer";
  ASSERT_TRUE(waitForStatus([](const nlohmann::json& document) {
    return writingJob(document) != nullptr && !document["queue"].empty();
  })) << "no rate and time left while the first job writes\n"
      << logText();

  // While the first writes: its card with a bar, megabytes, rate and time left; the second
  // client in the queue. The page has refreshed itself more than once without a reload.
  std::string dom = jobsPage();
  std::string card = after(dom, "data-writer=\"1\"", "</section>");
  ASSERT_NE(card.find("data-phase=\"writing\""), std::string::npos) << dom;
  EXPECT_NE(card.find("role=\"progressbar\""), std::string::npos) << card;
  EXPECT_NE(card.find("MB/s"), std::string::npos) << card;
  EXPECT_NE(card.find(" left"), std::string::npos) << card;
  const double doneBefore = megabytesDone(card);
  EXPECT_GE(doneBefore, 0) << card;
  EXPECT_NE(after(dom, "<ol id=\"queue\"", "</ol>").find("data-waiting-for=\"writer\""),
            std::string::npos)
      << dom;
  std::smatch updates;
  ASSERT_TRUE(std::regex_search(dom, updates, std::regex("data-updates=\"(\\d+)\""))) << dom;
  EXPECT_GE(std::stoi(updates[1]), 2) << "refreshed in place";
  EXPECT_EQ(dom.find("i18n"), std::string::npos) << "every text translated";

  // Kept for a look when asked for (the README's picture): EMBERD_JOBS_SCREENSHOT names where.
  if (const char* keep = getenv("EMBERD_JOBS_SCREENSHOT")) {
    fs::path picture = tree.root / "jobs.png";
    BrowserRun shot = load({"--screenshot=" + picture.string(), "--window-size=800,760",
                            "--hide-scrollbars", "--virtual-time-budget=3000"},
                           "/jobs.html");
    EXPECT_EQ(shot.exitStatus, 0) << browserErrors();
    fs::copy_file(picture, keep, fs::copy_options::overwrite_existing);
  }

  // Once the daemon has seen the burn come further, the page shows it further, still writing.
  const double bytesBefore = doneBefore * (1 << 20);
  ASSERT_TRUE(waitForStatus([bytesBefore](const nlohmann::json& document) {
    const nlohmann::json* job = writingJob(document);
    return job != nullptr && (*job)["bytes_done"].get<double>() > bytesBefore + (1 << 20);
  })) << "the burn came no further\n"
      << logText();
  dom = jobsPage();
  card = after(dom, "data-writer=\"1\"", "</section>");
  ASSERT_NE(card.find("data-phase=\"writing\""), std::string::npos) << dom;
  EXPECT_GT(megabytesDone(card), doneBefore) << card;

  // The looks are done: the rest is written at once.
  test_support::setSimulatorRate(tree.simDir, 0);

  // Both jobs done: the writer free, nobody waiting, both discs in the history in words.
  EXPECT_EQ(first.readReply().final, "OK cdrecord success") << logText();
  EXPECT_EQ(second.readReply().final, "OK cdrecord success") << logText();
  dom = jobsPage();
  card = after(dom, "data-writer=\"1\"", "</section>");
  EXPECT_NE(card.find("data-state=\"free\""), std::string::npos) << dom;
  EXPECT_EQ(card.find("data-phase"), std::string::npos) << card;
  EXPECT_NE(dom.find("<p id=\"queue-empty\" class=\"empty\">"), std::string::npos) << dom;
  const std::string history = after(dom, "<table id=\"history\"", "</table>");
  std::size_t written = 0;
  for (std::size_t at = 0; (at = history.find(">written<", at)) != std::string::npos; ++at)
    ++written;
  EXPECT_GE(written, 2u) << history;
  EXPECT_NE(history.find(" MB</td>"), std::string::npos) << history;
}

/// The jobs page with an administrator (anna, password "secret") who holds a queued job.
class JobsPageHoldTest : public JobsPageTest {
 protected:
  void SetUp() override {
    std::ofstream(tree.configDir / "accounts") << "anna:cEF9r22zHbg:anna@example.org\n";
    std::ofstream(tree.configDir / "accounts.settings") << "anna: admin=on\n";
    JobsPageTest::SetUp();
  }
};

TEST_F(JobsPageHoldTest, ShowsTheWaitingJobsPriorityAndThatItIsHeld) {
  test_support::ProtocolClient first = startBurn(30);
  ASSERT_TRUE(readUntil(first, "HINT Track 01:")) << logText();
  test_support::ProtocolClient second = startBurn(1);
  ASSERT_TRUE(readUntil(second, "HINT rank")) << logText();
  int waiting = 0;
  ASSERT_TRUE(waitForStatus([&waiting](const nlohmann::json& document) {
    if (document["queue"].empty() || !document["queue"][0]["id"].is_number()) return false;
    waiting = document["queue"][0]["id"];
    return true;
  })) << logText();
  test_support::ProtocolClient admin = connectOk();
  ASSERT_EQ(admin.command("setProtocol 4").final, "OK ");
  ASSERT_EQ(admin.command("login anna secret").final, "OK LOGIN completed");
  ASSERT_EQ(admin.command("holdJob " + std::to_string(waiting)).final,
            "OK job " + std::to_string(waiting) + " held")
      << logText();

  for (const char* language : {"en", "de"}) {
    BrowserRun run =
        load({std::string("--lang=") + language, std::string("--accept-lang=") + language,
              "--virtual-time-budget=3000", "--dump-dom"},
             "/jobs.html");
    ASSERT_EQ(run.exitStatus, 0) << browserErrors();
    const std::string queue = after(run.output, "<ol id=\"queue\"", "</ol>");
    EXPECT_NE(queue.find("data-held=\"true\""), std::string::npos) << queue;
    EXPECT_NE(queue.find("data-priority=\"5\""), std::string::npos) << queue;
    const bool german = std::string(language) == "de";
    EXPECT_NE(queue.find(german ? "Priorität 5 · angehalten" : "priority 5 · held"),
              std::string::npos)
        << queue;
  }

  ASSERT_EQ(admin.command("releaseJob " + std::to_string(waiting)).final,
            "OK job " + std::to_string(waiting) + " released");
  test_support::setSimulatorRate(tree.simDir, 0);
  EXPECT_EQ(first.readReply().final, "OK cdrecord success") << logText();
  EXPECT_EQ(second.readReply().final, "OK cdrecord success") << logText();
}

TEST_F(JobsPageTest, ShowsTheGermanTextsAndStaysReadableAt400Pixels) {
  BrowserRun run = load(
      {"--lang=de", "--accept-lang=de", "--virtual-time-budget=3000", "--dump-dom"}, "/jobs.html");
  ASSERT_EQ(run.exitStatus, 0) << browserErrors();
  EXPECT_NE(run.output.find("Aufträge und Warteschlange"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Niemand wartet."), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("frei"), std::string::npos) << run.output;

  fs::path picture = tree.root / "jobs.png";
  run = load({"--screenshot=" + picture.string(), "--window-size=400,900", "--hide-scrollbars",
              "--virtual-time-budget=3000"},
             "/jobs.html");
  ASSERT_EQ(run.exitStatus, 0) << browserErrors();
  EXPECT_TRUE(fs::exists(picture)) << browserErrors();
}

/// A daemon whose one writer is fed blank CD-Rs, writing at once.
class ReportPageTest : public BrowserTest {
 protected:
  void SetUp() override {
    unsetenv("EMBERD_SIM_RATE");
    test_support::ProgramRun init = test_support::driveSimulator(
        tree.simDir, {"init", tree.simDir.string(), "--writers", "1", "--autoload", "cd-r"});
    ASSERT_EQ(init.status, 0) << init.output;
    BrowserTest::SetUp();
  }

  std::vector<std::string> extraConfig() const override { return {"ejectOnReservation=off"}; }
};

TEST_F(ReportPageTest, ShowsEachCopyOfAFinishedJobInGerman) {
  test_support::ProtocolClient client = connectOk();
  for (const char* line : {"user reporter reporter", "setProtocol 5", "newSession", "setVerify"}) {
    ASSERT_TRUE(client.command(line).ok()) << line;
  }
  ASSERT_TRUE(test_support::putFile(client, "a.txt", "a file on the disc\n").ok());
  const test_support::Reply burnt = client.command("burnSession");
  ASSERT_EQ(burnt.final, "OK cdrecord success") << logText();
  std::string id;
  for (const std::string& line : burnt.lines) {
    if (line.rfind("HINT job ", 0) == 0) id = line.substr(9);
  }
  ASSERT_FALSE(id.empty()) << burnt.final;
  nlohmann::json report;
  ASSERT_TRUE(test_support::eventually([&] {
    const test_support::HTTPReply reply =
        test_support::httpGet(port, "/api/v1/jobs/" + id + "/report");
    if (reply.status == 200) report = nlohmann::json::parse(reply.body, nullptr, false);
    return reply.status == 200;
  }));
  const std::string sum = report["copies"][0]["image_sha256"].get<std::string>();
  ASSERT_EQ(sum.size(), 64u) << report.dump(2);
  // The disc read back is the image the simulator wrote, up to the end of its file system
  // (the writer pads a short track).
  const std::string bytes = std::to_string(report["copies"][0]["image_bytes"].get<long long>());
  const test_support::ProgramRun written =
      test_support::runProgram({"sh", "-c", "head -c \"$1\" \"$2\" | sha256sum", "sh", bytes,
                                (tree.simDir / "drive1.img").string()});
  EXPECT_EQ(written.output.substr(0, 64), sum) << report.dump(2);

  BrowserRun run =
      load({"--lang=de", "--accept-lang=de", "--virtual-time-budget=3000", "--dump-dom"},
           "/jobs/" + id + "/report.html");
  ASSERT_EQ(run.exitStatus, 0) << browserErrors();
  const std::string& dom = run.output;
  EXPECT_NE(dom.find("Bericht über die Discs"), std::string::npos) << dom;
  EXPECT_NE(dom.find(">reporter<"), std::string::npos) << dom;
  EXPECT_NE(dom.find("geprüft, gleich"), std::string::npos) << dom;
  EXPECT_NE(dom.find(sum), std::string::npos) << dom;
  EXPECT_NE(dom.find("CD-R"), std::string::npos) << dom;
  EXPECT_EQ(dom.find("i18n"), std::string::npos);

  run = load({"--virtual-time-budget=3000", "--dump-dom"}, "/jobs/999999/report.html");
  ASSERT_EQ(run.exitStatus, 0) << browserErrors();
  EXPECT_NE(run.output.find("No report of this job."), std::string::npos) << run.output;
}

}  // namespace
}  // namespace emberd
