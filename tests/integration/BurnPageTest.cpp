// The burn page as a person uses it: headless chromium, driven through puppeteer-core by
// tests/browser/burn-page.mjs, logs in with the keyboard, chooses a folder of nested
// directories whose names have spaces and umlauts, and burns it; the test then reads the disc
// the simulator wrote. Also a folder dropped on the page, a wrong password, a folder too big for
// the medium (refused before anything is sent), cancelling while the disc is written, and the
// German page at 400 pixels. Each test runs twice: against the daemon's API, and against
// tests/browser/mock-api.mjs, a stand-in API from memory in front of the daemon's pages that
// refuses every change without its CSRF token and keeps the files it receives.
#include <cdio/iso9660.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "support/DaemonFixture.h"
#include "support/DriveSimulator.h"
#include "support/RunProgram.h"
#include "support/TestFiles.h"
#include "support/WebClient.h"

namespace emberd {
namespace {

namespace fs = std::filesystem;
using test_support::readFile;
using test_support::writeFile;

constexpr const char* kChromium = "/usr/bin/chromium";
constexpr const char* kAnnaAccount = "anna:cEF9r22zHbg:anna@example.org\n";

fs::path browserTests() { return fs::path(EMBERD_SOURCE_DIR) / "tests" / "browser"; }

/// The folder a person chooses: its files by their paths below it, with their contents.
const std::map<std::string, std::string>& folderFiles() {
  static const std::map<std::string, std::string> files = {
      {"read me.txt", "Hello from the burn page\n"},
      {"Tag 1/Bilder/Straße am See.dat", std::string(300 * 1024, 's')},
      {"Müller Übersicht/Grüße an alle.txt", "Grüße\n"},
      {"Müller Übersicht/tief/unten/ä ö ü.txt", std::string(5000, 'u')},
  };
  return files;
}

/// The paths of `files`, and the paths the page listed in `report` (in the order of the
/// person's language there), both sorted bytewise.
std::vector<std::string> pathsOf(const std::map<std::string, std::string>& files) {
  std::vector<std::string> paths;
  for (const auto& [path, content] : files) paths.push_back(path);
  return paths;
}
std::vector<std::string> listedPaths(const nlohmann::json& report) {
  std::vector<std::string> paths;
  if (report.contains("files")) paths = report["files"].get<std::vector<std::string>>();
  std::sort(paths.begin(), paths.end());
  return paths;
}

/// Writes `files` below `folder`.
void makeFolder(const fs::path& folder, const std::map<std::string, std::string>& files) {
  for (const auto& [path, content] : files) writeFile(folder / path, content);
}

/// The files below `directory` (paths relative to it) with their contents.
std::map<std::string, std::string> filesBelow(const fs::path& directory) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), directory).string()] = readFile(entry.path());
    }
  }
  return files;
}

/// The files of the disc image `image` by their Joliet (else Rock Ridge) paths, with their
/// contents, as libiso9660 reads them.
std::map<std::string, std::string> discFiles(const fs::path& image) {
  std::map<std::string, std::string> files;
  iso9660_t* iso = iso9660_open_ext(image.c_str(), ISO_EXTENSION_ALL);
  if (iso == nullptr) return files;
  std::vector<std::string> directories = {"/"};
  while (!directories.empty()) {
    const std::string directory = directories.back();
    directories.pop_back();
    CdioISO9660FileList_t* entries = iso9660_ifs_readdir(iso, directory.c_str());
    if (entries == nullptr) continue;
    CdioListNode_t* node;
    _CDIO_LIST_FOREACH(node, entries) {
      auto* stat = static_cast<iso9660_stat_t*>(_cdio_list_node_data(node));
      const std::string name = stat->filename;
      if (name == "." || name == "..") continue;
      if (stat->type == iso9660_stat_s::_STAT_DIR) {
        directories.push_back(directory + name + "/");
        continue;
      }
      std::string content(stat->size, '\0');
      const std::size_t blocks = (stat->size + ISO_BLOCKSIZE - 1) / ISO_BLOCKSIZE;
      std::string buffer(blocks * ISO_BLOCKSIZE, '\0');
      if (blocks > 0 && iso9660_iso_seek_read(iso, buffer.data(), stat->lsn, blocks) !=
                            static_cast<long>(buffer.size())) {
        content = "(unreadable)";
      } else {
        content = buffer.substr(0, stat->size);
      }
      files[directory.substr(1) + name] = content;
    }
    iso9660_filelist_free(entries);
  }
  iso9660_close(iso);
  return files;
}

/// The first disc image the simulator holds, or an empty path.
fs::path discImage(const fs::path& simDir) {
  for (const fs::directory_entry& entry : fs::directory_iterator(simDir)) {
    if (entry.path().extension() == ".img" && entry.file_size() > 0) return entry.path();
  }
  return {};
}

/// Runs one scenario of the browser driver with `settings` (as JSON) and returns what it
/// reported; a run that reports no success fails the test with its words.
nlohmann::json drive(const nlohmann::json& settings, const fs::path& temporary) {
  test_support::ProgramRun run = test_support::runProgram(
      {"node", (browserTests() / "burn-page.mjs").string(), settings.dump()},
      {{"TMPDIR", temporary.string()}});
  nlohmann::json report;
  const std::size_t line = run.output.rfind("\n{");
  const std::string last = run.output.substr(line == std::string::npos ? 0 : line + 1);
  report = nlohmann::json::parse(last, nullptr, false);
  EXPECT_FALSE(report.is_discarded()) << run.output;
  if (report.is_discarded()) return nlohmann::json::object();
  EXPECT_EQ(report.value("ok", false), true) << run.output;
  EXPECT_EQ(run.status, 0) << run.output;
  return report;
}

/// Whose API the page talks to.
enum class Backend { daemon, standIn };

/// A daemon whose one writer is fed blank CD-Rs by the simulator's robot, the account anna,
/// the pages, and the browser with its driver, which must be there (scripts/install-deps).
class BurnPageTest : public test_support::DaemonTest,
                     public ::testing::WithParamInterface<Backend> {
 protected:
  bool standIn() const { return GetParam() == Backend::standIn; }

  void SetUp() override {
    ASSERT_EQ(access(kChromium, X_OK), 0)
        << kChromium << " is not installed (scripts/install-deps installs it)";
    ASSERT_TRUE(fs::exists(browserTests() / "node_modules" / "puppeteer-core" / "package.json"))
        << "puppeteer-core is not installed in " << browserTests()
        << " (scripts/install-deps installs it)";
    unsetenv("EMBERD_SIM_RATE");
    test_support::ProgramRun init = test_support::driveSimulator(
        tree.simDir, {"init", tree.simDir.string(), "--writers", "1", "--autoload", "cd-r"});
    ASSERT_EQ(init.status, 0) << init.output;
    writeFile(tree.configDir / "accounts", kAnnaAccount);
    fs::permissions(tree.configDir / "accounts", fs::perms::owner_read | fs::perms::owner_write);
    DaemonTest::SetUp();
    test_support::installWebroot(tree);
    folder = tree.root / "chosen" / "Urlaub 2026";
    temporary = tree.root / "browser-tmp";
    fs::create_directories(temporary);
  }

  std::vector<std::string> extraConfig() const override {
    return {"imageOnTheFly=on", "ejectOnDone=on"};
  }

  /// The driver's settings for `scenario` as anna with `password`, on the folder. The stand-in
  /// knows anna's password, and keeps what it receives below "received".
  nlohmann::json settings(const std::string& scenario,
                          const std::string& password = "secret") const {
    nlohmann::json values = {
        {"chromium", kChromium}, {"url", "http://127.0.0.1:" + std::to_string(port)},
        {"scenario", scenario},  {"account", "anna"},
        {"password", password},  {"folder", folder.string()}};
    if (standIn()) {
      values["mock"] = {{"filesDir", (tree.root / "received").string()}};
      values["mockPassword"] = "secret";
    }
    return values;
  }

  /// Where the files of a burn went: the simulator's disc, or what the stand-in received.
  std::map<std::string, std::string> burntFiles() const {
    if (standIn()) return filesBelow(tree.root / "received" / "session-1");
    fs::path image = discImage(tree.simDir);
    EXPECT_FALSE(image.empty()) << "no disc was written\n" << logText();
    return image.empty() ? std::map<std::string, std::string>() : discFiles(image);
  }

  /// A file of `bytes` bytes that takes no room on the disk (a hole).
  static void makeSparse(const fs::path& path, std::uintmax_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path).flush();
    fs::resize_file(path, bytes);
  }

  fs::path folder;
  fs::path temporary;
};

TEST_P(BurnPageTest, BurnsAChosenFolderWithNestedDirectoriesAndUmlauts) {
  makeFolder(folder, folderFiles());
  nlohmann::json shot = settings("burn");
  const fs::path picture = tree.root / "burn-page.png";
  shot["screenshot"] = picture.string();
  shot["width"] = 800;
  nlohmann::json report = drive(shot, temporary);

  // Before anything was sent: every file listed by its path, the total against the medium.
  EXPECT_EQ(listedPaths(report), pathsOf(folderFiles()));
  std::uintmax_t total = 0;
  for (const auto& [path, content] : folderFiles()) total += content.size();
  EXPECT_EQ(report["total"], total);
  EXPECT_EQ(report["fits"], "yes") << report["summary"];
  EXPECT_EQ(report["volume"], "Urlaub 2026") << "the folder's name is the disc's";
  EXPECT_EQ(report["tabOrder"], nlohmann::json({"clear", "file-count", "medium", "volume", "copies",
                                                "verify", "start"}));
  // Then the upload, the job's phases and its result in words; nothing fetched from outside.
  EXPECT_EQ(report["result"], "ok") << report.dump() << logText();
  EXPECT_EQ(report["resultText"], "The disc is written.");
  EXPECT_EQ(report["states"].front(), "uploading") << report["states"];
  EXPECT_EQ(report["states"].back(), "done") << report["states"];
  EXPECT_EQ(report["outside"], nlohmann::json::array());
  EXPECT_EQ(report["problems"], nlohmann::json::array());
  if (standIn()) {
    EXPECT_EQ(report["refusedCsrf"], 0) << "every change carried the CSRF token";
  }

  // The disc holds exactly the folder's files, by their names and contents.
  EXPECT_EQ(burntFiles(), folderFiles());

  std::ifstream file(picture, std::ios::binary);
  char magic[8] = {};
  file.read(magic, sizeof magic);
  EXPECT_EQ(std::string(magic, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // Kept for a look when asked for (the README's picture): EMBERD_BURN_SCREENSHOT names where.
  if (const char* keep = getenv("EMBERD_BURN_SCREENSHOT")) {
    fs::copy_file(picture, keep, fs::copy_options::overwrite_existing);
  }
}

TEST_P(BurnPageTest, BurnsWithoutAnAccountWhereTheServerAllowsIt) {
  makeFolder(folder, {{"Notizen/erste Seite.txt", "eins\n"}, {"zwei.txt", "zwei\n"}});
  nlohmann::json anonymous = settings("burn");
  anonymous["anonymous"] = true;
  if (standIn()) anonymous["mock"]["anonymousAllowed"] = true;
  nlohmann::json report = drive(anonymous, temporary);
  EXPECT_EQ(report["result"], "ok") << report.dump() << logText();
  if (standIn()) {
    EXPECT_EQ(report["refusedCsrf"], 0) << "the changes carried the anonymous login's token";
  }
  EXPECT_EQ(burntFiles(), (std::map<std::string, std::string>{{"Notizen/erste Seite.txt", "eins\n"},
                                                              {"zwei.txt", "zwei\n"}}));
}

TEST_P(BurnPageTest, AFolderDroppedOnThePageIsListedWithItsNestedFiles) {
  makeFolder(folder, folderFiles());
  nlohmann::json report = drive(settings("drop"), temporary);
  EXPECT_EQ(listedPaths(report), pathsOf(folderFiles()));
  EXPECT_EQ(report["fits"], "yes") << report["summary"];
  EXPECT_EQ(report["volume"], "Urlaub 2026");
}

TEST_P(BurnPageTest, AWrongPasswordIsRefusedAndTheLoginStays) {
  nlohmann::json report = drive(settings("wrong-password", "not the secret"), temporary);
  EXPECT_EQ(report["error"], "Wrong account or password.");
  EXPECT_EQ(report["step"], "login");
}

TEST_P(BurnPageTest, AFolderTooBigForTheMediumIsRefusedBeforeUpload) {
  makeFolder(folder, {{"small.txt", "small\n"}});
  makeSparse(folder / "big" / "image part.bin", 740ull * 1000 * 1000);
  nlohmann::json report = drive(settings("too-big"), temporary);
  EXPECT_EQ(report["fits"], "no");
  EXPECT_EQ(report["startDisabled"], true);
  EXPECT_EQ(report["refusal"], "Too much for the medium: take fewer files or a larger medium.");
  // Nothing was sent: no session opened, nothing in the spool.
  if (standIn()) {
    EXPECT_EQ(report["apiRequests"], nlohmann::json({"GET me", "POST login", "GET me"}));
  }
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(tree.spoolDir)) {
    EXPECT_NE(entry.path().filename(), "small.txt") << entry.path();
  }
}

TEST_P(BurnPageTest, CancelsWhileTheDiscIsWritten) {
  // Slow enough that the job is still writing when the browser sees it write (the stand-in
  // holds a disc of that name in writing).
  test_support::setSimulatorRate(tree.simDir, 1);
  makeFolder(folder, {{"slow.bin", std::string(40u << 20, 'x')}});
  nlohmann::json cancel = settings("cancel");
  if (standIn()) cancel["volume"] = "HOLD";
  nlohmann::json report = drive(cancel, temporary);
  test_support::setSimulatorRate(tree.simDir, 0);
  EXPECT_EQ(report["result"], "cancelled") << report.dump() << logText();
  EXPECT_EQ(report["resultText"], "The job was cancelled.");
  EXPECT_EQ(report["states"].back(), "cancelled") << report["states"];
  if (standIn()) {
    const nlohmann::json& requests = report["apiRequests"];
    EXPECT_NE(std::find(requests.begin(), requests.end(), "DELETE jobs/1"), requests.end())
        << requests;
  }
}

TEST_P(BurnPageTest, ShowsTheGermanTextsAndFits400Pixels) {
  nlohmann::json look = settings("look");
  look["language"] = "de";
  look["width"] = 400;
  nlohmann::json report = drive(look, temporary);
  EXPECT_EQ(report["heading"], "Eine Disc brennen");
  EXPECT_EQ(report["loginButton"], "Anmelden");
  EXPECT_LE(report.value("scrollWidth", 10000), 400) << "no sideways scrolling";
  EXPECT_EQ(report["untranslated"], false);
}

INSTANTIATE_TEST_SUITE_P(Backends, BurnPageTest,
                         ::testing::Values(Backend::daemon, Backend::standIn),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           return info.param == Backend::daemon ? "Daemon" : "StandIn";
                         });

}  // namespace
}  // namespace emberd
