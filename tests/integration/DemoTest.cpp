// The demonstration tree of scripts/demo: prepared into a temporary directory, the daemon
// started on it (as root, so that it drops to the demo's service user as in real use), one
// directory burnt and verified with the command-line client, and the simulated disc read back
// with isoinfo.
#include <cdio/iso9660.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/DaemonFixture.h"
#include "support/RunProgram.h"
#include "support/SearchPathPrefix.h"
#include "support/TestFiles.h"

namespace emberd {
namespace {

namespace fs = std::filesystem;
using test_support::DaemonProcess;
using test_support::DaemonTree;
using test_support::ProgramRun;
using test_support::ProtocolClient;
using test_support::readFile;
using test_support::Reply;

/// Runs `argv` (no shell) without EMBER_USER in its environment, standard input from
/// /dev/null, and collects standard output and error together.
ProgramRun runProgram(const std::vector<std::string>& argv) {
  return test_support::runProgram(argv, {{"EMBER_USER", std::nullopt}});
}

/// The Joliet names in the directory `path` of the disc image `image` as UTF-8 (libiso9660
/// converts them from UCS-2), without "." and "..".
std::vector<std::string> jolietNames(const fs::path& image, const std::string& path) {
  std::vector<std::string> names;
  iso9660_t* iso = iso9660_open_ext(image.c_str(), ISO_EXTENSION_JOLIET);
  if (iso == nullptr) return names;
  CdioISO9660FileList_t* entries =
      iso9660_ifs_get_joliet_level(iso) > 0 ? iso9660_ifs_readdir(iso, path.c_str()) : nullptr;
  if (entries != nullptr) {
    CdioListNode_t* node;
    _CDIO_LIST_FOREACH(node, entries) {
      std::string name = static_cast<iso9660_stat_t*>(_cdio_list_node_data(node))->filename;
      if (name != "." && name != "..") names.push_back(name);
    }
    iso9660_filelist_free(entries);
  }
  iso9660_close(iso);
  return names;
}

/// The value of `key` in a configuration file of key=value lines; empty when absent.
std::string configValue(const fs::path& configFile, const std::string& key) {
  std::ifstream file(configFile);
  for (std::string line; std::getline(file, line);) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "";
}

/// A demo tree prepared by scripts/demo inside a DaemonTree, whose paths are pointed at it so
/// that the harness starts the daemon on the demo's configuration and simulator. The demo runs
/// the daemon as root, which drops to its service user: the tests say so in their names.
class DemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the demo runs the daemon as root, which drops to its user";
    port = test_support::freePort();
    tlsPort = test_support::freePort();
    demo = tree.root / "demo";
    // The service user has to reach the tree below the private temporary directory.
    fs::permissions(tree.root, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
    ProgramRun prepared = prepare();
    ASSERT_EQ(prepared.status, 0) << prepared.output;
    tree.configFile = demo / "etc" / "config";
    tree.configDir = demo / "etc";
    tree.simDir = demo / "sim";
    tree.pidFile = demo / "Emberd.pid";
  }

  ProgramRun prepare() {
    return runProgram({"bash", std::string(EMBERD_SOURCE_DIR) + "/scripts/demo", "--prepare-only",
                       "--port", std::to_string(port), "--tls-port", std::to_string(tlsPort),
                       "--bin", EMBERD_BIN_DIR, demo.string()});
  }

  void startDaemon() {
    daemon = std::make_unique<DaemonProcess>(tree);
    ASSERT_TRUE(daemon->start(port)) << daemon->failure << "\n" << readFile(tree.output);
  }

  ProgramRun ember(std::vector<std::string> arguments) {
    std::vector<std::string> argv = {std::string(EMBERD_BIN_DIR) + "/ember"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(argv);
  }

  /// The image files of the simulated discs: those in the drives and those taken out.
  std::vector<fs::path> discImages() const {
    std::vector<fs::path> images;
    for (const fs::path& dir : {demo / "sim", demo / "sim" / "discs"}) {
      if (!fs::is_directory(dir)) continue;
      for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".img" && entry.file_size() > 0) images.push_back(entry);
      }
    }
    return images;
  }

  DaemonTree tree;
  fs::path demo;
  int port = 0;
  int tlsPort = 0;
  std::unique_ptr<DaemonProcess> daemon;
};

TEST_F(DemoTest, DaemonStartsWithoutErrorAsTheServiceUserAsRoot) {
  startDaemon();
  ProtocolClient client(port);
  Reply greeting = client.startProtocol();
  EXPECT_EQ(greeting.final, "OK connected") << readFile(tree.output);

  std::string user = configValue(tree.configFile, "user");
  passwd* entry = getpwnam(user.c_str());
  ASSERT_NE(entry, nullptr) << "service user " << user;
  EXPECT_NE(entry->pw_uid, 0u);
  std::string uidLine =
      "uid = " + std::to_string(entry->pw_uid) + ", euid = " + std::to_string(entry->pw_uid) + ",";
  EXPECT_NE(readFile(tree.output).find(uidLine), std::string::npos) << readFile(tree.output);
}

TEST_F(DemoTest, EmberBurnsThroughTheTlsPortWithTheDemosCertificateAsRoot) {
  startDaemon();
  EXPECT_EQ(fs::status(demo / "tls" / "key.pem").permissions() & fs::perms::others_all,
            fs::perms::none);
  ProgramRun burn =
      ember({"burn", "--tls", "--ca", (demo / "tls" / "cert.pem").string(), "--host", "localhost",
             "--port", std::to_string(tlsPort), (demo / "sample").string()});
  EXPECT_EQ(burn.status, 0) << burn.output << readFile(tree.output);
}

TEST_F(DemoTest, BurntAndVerifiedDirectoryCanBeReadBackFromTheSimulatedDiscAsRoot) {
  startDaemon();
  ProgramRun burn = ember({"burn", "--verify", "--host", "127.0.0.1", "--port",
                           std::to_string(port), (demo / "sample").string()});
  ASSERT_EQ(burn.status, 0) << burn.output << readFile(tree.output);

  std::vector<fs::path> images = discImages();
  ASSERT_FALSE(images.empty()) << "no written disc in " << tree.simDir;
  std::string expected = readFile(demo / "sample" / "notes" / "lines.txt");
  int discsWithTheFile = 0;
  for (const fs::path& image : images) {
    ProgramRun listing = runProgram({"isoinfo", "-R", "-l", "-i", image.string()});
    if (listing.output.find("lines.txt") == std::string::npos) continue;
    ++discsWithTheFile;
    EXPECT_NE(listing.output.find("README.txt"), std::string::npos) << listing.output;
    ProgramRun content =
        runProgram({"isoinfo", "-R", "-i", image.string(), "-x", "/sample/notes/lines.txt"});
    EXPECT_EQ(content.output, expected) << image;
  }
  EXPECT_EQ(discsWithTheFile, 1);
}

TEST_F(DemoTest, NamesBeyondAsciiComeOutOnTheDiscExactlyInRockRidgeAndJolietAsRoot) {
  const std::string directory = "Schüler";
  const std::string file = "Übung für Ärzte – 2026.txt";
  fs::create_directories(tree.root / "upload" / directory);
  test_support::writeFile(tree.root / "upload" / directory / file, "UTF-8 all the way\n");
  startDaemon();
  ProgramRun burn = ember({"burn", "--host", "127.0.0.1", "--port", std::to_string(port),
                           (tree.root / "upload" / directory).string()});
  ASSERT_EQ(burn.status, 0) << burn.output << readFile(tree.output);

  std::vector<fs::path> images = discImages();
  ASSERT_EQ(images.size(), 1u) << "one written disc in " << tree.simDir;
  const std::string onDisc = "/" + directory + "/" + file;
  ProgramRun rockRidge = runProgram({"isoinfo", "-R", "-f", "-i", images[0].string()});
  EXPECT_NE(rockRidge.output.find(onDisc + "\n"), std::string::npos) << rockRidge.output;
  ProgramRun content = runProgram({"isoinfo", "-R", "-i", images[0].string(), "-x", onDisc});
  EXPECT_EQ(content.output, "UTF-8 all the way\n");
  // The demo's discs carry the checksum manifest at their root.
  EXPECT_EQ(jolietNames(images[0], "/"), (std::vector<std::string>{"SHA256SUMS", directory}));
  EXPECT_EQ(jolietNames(images[0], "/" + directory + "/"), std::vector<std::string>{file});
}

TEST_F(DemoTest, RateSetsTheSimulatedWritingSpeedInTheEnvironmentAsRoot) {
  EXPECT_EQ(readFile(demo / "env").find("EMBERD_SIM_RATE"), std::string::npos)
      << "without --rate the drives' own rate holds";
  auto prepareWithRate = [&](const std::string& rate) {
    return runProgram({"bash", std::string(EMBERD_SOURCE_DIR) + "/scripts/demo", "--prepare-only",
                       "--rate", rate, "--port", std::to_string(port), "--bin", EMBERD_BIN_DIR,
                       demo.string()});
  };
  ProgramRun prepared = prepareWithRate("2.5");
  ASSERT_EQ(prepared.status, 0) << prepared.output;
  EXPECT_NE(readFile(demo / "env").find("\nexport EMBERD_SIM_RATE=2.5\n"), std::string::npos)
      << readFile(demo / "env");
  ProgramRun refused = prepareWithRate("fast");
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.output.find("invalid rate fast"), std::string::npos) << refused.output;
}

TEST_F(DemoTest, PreparingAgainKeepsAccountsAndDiscsAndTakesTheNewPortAsRoot) {
  std::ofstream(demo / "etc" / "accounts", std::ios::app) << "alice:WqHashHash01:a@example.org\n";
  fs::path disc = demo / "sim" / "discs" / "kept.img";
  fs::create_directories(disc.parent_path());
  std::ofstream(disc) << "written before";
  port = test_support::freePort();

  ProgramRun again = prepare();
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_NE(readFile(demo / "etc" / "accounts").find("alice:"), std::string::npos);
  EXPECT_EQ(readFile(disc), "written before");
  EXPECT_EQ(configValue(demo / "etc" / "config", "portNo"), std::to_string(port));
}

// The accounts file holds the password hashes: for its owner alone, also when an earlier run
// left it readable by others.
TEST_F(DemoTest, AccountsFileIsForItsOwnerAloneAsRoot) {
  const fs::path accounts = demo / "etc" / "accounts";
  EXPECT_EQ(fs::status(accounts).permissions() & fs::perms::mask, fs::perms(0600));
  fs::permissions(accounts, fs::perms(0644));
  ProgramRun again = prepare();
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(fs::status(accounts).permissions() & fs::perms::mask, fs::perms(0600));
}

// The demo's stand-in mail program, first on the PATH of its environment, keeps the password
// mail of a new account in demo/mail/, and the password logs in.
TEST_F(DemoTest, AccountCreatedWithEmberGetsItsMailInTheDemoTreeAsRoot) {
  ProgramRun found =
      runProgram({"bash", "-c", ". \"$0\" && command -v mail", (demo / "env").string()});
  ASSERT_EQ(found.output, (demo / "mailbin" / "mail").string() + "\n");
  {
    test_support::SearchPathPrefix mailFirst(demo / "mailbin");
    startDaemon();
  }
  ProgramRun created = ember({"account", "create", "--host", "127.0.0.1", "--port",
                              std::to_string(port), "bert", "bert@example.org"});
  ASSERT_EQ(created.status, 0) << created.output << readFile(tree.output);

  std::vector<fs::path> mails;
  for (const fs::directory_entry& entry : fs::directory_iterator(demo / "mail")) {
    mails.push_back(entry.path());
  }
  ASSERT_EQ(mails.size(), 1u);
  std::smatch match;
  const std::string mail = readFile(mails[0]);
  ASSERT_TRUE(std::regex_match(mail, match,
                               std::regex("To: bert@example.org\nSubject: Ashline Account\n\n"
                                          "User: bert, Password: ([A-Z]{8})\n")))
      << mail;
  ProtocolClient client(port);
  ASSERT_EQ(client.startProtocol().final, "OK connected");
  ASSERT_EQ(client.command("setProtocol 4").final, "OK ");
  EXPECT_EQ(client.command("login bert " + match[1].str()).final, "OK LOGIN completed");
}

}  // namespace
}  // namespace emberd
