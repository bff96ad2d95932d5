// Checksum manifests end to end: a session burnt with "setManifest on" carries a SHA256SUMS of
// its files at the root of the disc; the image the simulator wrote is extracted with an
// independent reader (xorriso) and checked there with sha256sum.
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/DaemonFixture.h"
#include "support/DriveSimulator.h"
#include "support/RunProgram.h"
#include "support/TestFiles.h"

namespace emberd {
namespace {

namespace fs = std::filesystem;
using test_support::DaemonTest;
using test_support::ProgramRun;
using test_support::ProtocolClient;
using test_support::putFile;
using test_support::readFile;
using test_support::Reply;
using test_support::runProgram;
using test_support::writeFile;

class ManifestTest : public DaemonTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(test_support::driveSimulator(
                  tree.simDir, {"init", tree.simDir.string(), "--writers", "1", "--readers", "1"})
                  .status,
              0);
    writeFile(tree.configDir / "accounts", "anna:cEF9r22zHbg:anna@example.org\n");
    DaemonTest::SetUp();
  }

  /// Puts a blank disc of `kind` into the simulated writer.
  void insert(const std::string& kind) {
    ASSERT_TRUE(test_support::insertDisc(tree.simDir, "drive1", kind));
  }

  std::vector<std::string> extraConfig() const override {
    return {"useUTF8=on", "ejectOnReservation=off", "waitForCD=1"};
  }

  /// The disc the simulated writer wrote, extracted with xorriso into a new directory.
  fs::path extractedDisc() {
    const fs::path into = tree.root / "extracted";
    ProgramRun extracted =
        runProgram({"xorriso", "-osirrox", "on", "-indev", (tree.simDir / "drive1.img").string(),
                    "-extract", "/", into.string()});
    EXPECT_EQ(extracted.status, 0) << extracted.output;
    // The disc's directories are read-only; the tree must be removable afterwards.
    runProgram({"chmod", "-R", "u+w", into.string()});
    return into;
  }

  /// sha256sum's check of the manifest in `disc`, run there.
  static ProgramRun checkManifest(const fs::path& disc) {
    return runProgram(
        {"sh", "-c", "cd \"$1\" && sha256sum --strict -c SHA256SUMS", "sh", disc.string()});
  }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  }

  static Reply upload(ProtocolClient& client, const std::string& command, const std::string& data) {
    client.sendLine(command);
    client.sendRaw(data);
    return client.readReply();
  }
};

// Nested directories, blanks and umlauts (sent in percent encoding, stored as UTF-8), a file in
// pieces, one replaced, one removed and one linked from the export area; the sums of the uploads
// are taken while they arrive and outlive a restart of the daemon with the session.
TEST_F(ManifestTest, ManifestOfTheDataTrackChecksOnTheExtractedDisc) {
  insert("cd-r");
  writeFile(tree.exportDir / "shared.txt", "from the export area\n");
  {
    ProtocolClient client = loggedIn();
    ASSERT_EQ(client.command("newSession proof").final, "OK ");
    ASSERT_EQ(client.command("setManifest on").final, "OK ");
    ASSERT_EQ(putFile(client, "Top%20Level.txt", "top\n").final, "OK file stored");
    ASSERT_EQ(putFile(client, "a/b/c/deep.txt", std::string(70000, 'd')).final, "OK file stored");
    ASSERT_EQ(putFile(client, "dir%20with%20blanks/%FCmlaut%20%E4.txt", "umlaut\n").final,
              "OK file stored");
    ASSERT_EQ(putFile(client, "replaced.txt", "first version").final, "OK file stored");
    ASSERT_EQ(putFile(client, "replaced.txt", "second version").final, "OK file stored");
    ASSERT_EQ(putFile(client, "gone/away.txt", "removed later").final, "OK file stored");
    ASSERT_EQ(client.command("remove gone").final, "OK file removed");
    ASSERT_EQ(client.command("putFileStart pieces/gro%DFe%20Datei.bin").final, "OK file created");
    const std::string big(300000, 'p');
    ASSERT_EQ(upload(client, "putFileContinue 200000", big.substr(0, 200000)).final,
              "OK file continued");
    ASSERT_EQ(upload(client, "putFileContinue 100000", big.substr(200000)).final,
              "OK file continued");
    ASSERT_EQ(client.command("putFileEnd 644 0").final, "OK file closed");
    ASSERT_EQ(client.command("linkFile shared.txt linked.txt").final, "OK file linked");
    ASSERT_EQ(client.command("quit").final, "OK ");
    ASSERT_TRUE(client.closedByServer());
  }
  // The session is closed, its sums written; the daemon then ends without any clean-up.
  ASSERT_TRUE(waitForLog("Server::~Server terminated")) << logText();
  ASSERT_EQ(daemon->stop(SIGKILL), 128 + SIGKILL);
  ASSERT_TRUE(daemon->start(port)) << daemon->failure;

  ProtocolClient client = loggedIn();
  ASSERT_EQ(client.command("openSession proof").final, "OK ");
  ASSERT_EQ(client.command("setManifest on").final, "OK ");
  ASSERT_EQ(client.command("burnSession").final, "OK cdrecord success") << logText();
  // Only the linked file was read for its sum: the uploads' came with their bytes.
  EXPECT_TRUE(waitForLog(": 6 files, 1 read")) << logText();

  const fs::path disc = extractedDisc();
  const std::string manifest = readFile(disc / "SHA256SUMS");
  const std::vector<std::string> expectedOrder = {
      "Top Level.txt",
      "a/b/c/deep.txt",
      "dir with blanks/\xc3\xbcmlaut \xc3\xa4.txt",
      "linked.txt",
      "pieces/gro\xc3\x9f"
      "e Datei.bin",
      "replaced.txt",
  };
  std::vector<std::string> listed;
  for (const std::string& line : lines(manifest)) {
    ASSERT_GT(line.size(), 66u) << line;
    EXPECT_EQ(line.find_first_not_of("0123456789abcdef"), 64u) << line;
    EXPECT_EQ(line.substr(64, 2), "  ") << line;
    listed.push_back(line.substr(66));
  }
  EXPECT_EQ(listed, expectedOrder) << manifest;
  ProgramRun checked = checkManifest(disc);
  EXPECT_EQ(checked.status, 0) << checked.output << manifest;
  EXPECT_NE(checked.output.find("replaced.txt: OK"), std::string::npos) << checked.output;
  EXPECT_EQ(readFile(disc / "replaced.txt"), "second version");
}

TEST_F(ManifestTest, WithoutTheManifestTheDiscHoldsNoSums) {
  insert("cd-r");
  ProtocolClient client = connectOk();
  ASSERT_EQ(client.command("newSession").final, "OK ");
  ASSERT_EQ(putFile(client, "plain.txt", "plain\n").final, "OK file stored");
  ASSERT_EQ(client.command("burnSession").final, "OK cdrecord success") << logText();
  const fs::path disc = extractedDisc();
  EXPECT_TRUE(fs::exists(disc / "plain.txt"));
  EXPECT_FALSE(fs::exists(disc / "SHA256SUMS"));
}

// The manifest never hides a file of the client's: a session with a SHA256SUMS of its own at
// its root is refused before any device is taken; one deeper down is an ordinary file.
TEST_F(ManifestTest, SessionWithItsOwnSumsAtTheRootIsRefused) {
  insert("cd-r");
  ProtocolClient client = connectOk();
  ASSERT_EQ(client.command("newSession").final, "OK ");
  ASSERT_EQ(client.command("setManifest on").final, "OK ");
  ASSERT_EQ(putFile(client, "SHA256SUMS", "mine\n").final, "OK file stored");
  ASSERT_EQ(putFile(client, "sub/SHA256SUMS", "mine too\n").final, "OK file stored");
  Reply refused = client.command("burnSession");
  EXPECT_EQ(refused.final,
            "ERR the session holds a SHA256SUMS of its own at its root, where the checksum "
            "manifest goes");
  EXPECT_FALSE(refused.has("HINT writer reserved"));

  ASSERT_EQ(client.command("remove SHA256SUMS").final, "OK file removed");
  ASSERT_EQ(client.command("burnSession").final, "OK cdrecord success") << logText();
  const fs::path disc = extractedDisc();
  EXPECT_EQ(readFile(disc / "sub" / "SHA256SUMS"), "mine too\n");
  EXPECT_EQ(checkManifest(disc).status, 0) << readFile(disc / "SHA256SUMS");
}

// On a DVD the writing tool builds the image itself with the same options; the verifier finds
// the disc as the session holds it, the manifest beside the files.
TEST_F(ManifestTest, DvdCarriesTheManifestAndVerifies) {
  insert("dvd+rw");
  ProtocolClient client = connectOk();
  ASSERT_EQ(client.command("newSession").final, "OK ");
  for (const char* line : {"setMedium DVD+RW", "setVerify", "setManifest on"}) {
    ASSERT_EQ(client.command(line).final, "OK ") << line;
  }
  ASSERT_EQ(putFile(client, "docs/read%20me.txt", "read me\n").final, "OK file stored");
  ASSERT_EQ(putFile(client, "big.bin", std::string(600000, 'b')).final, "OK file stored");
  const Reply burnt = client.command("burnSession");
  ASSERT_EQ(burnt.final, "OK cdrecord success") << logText();
  EXPECT_TRUE(burnt.has("HINT verifying"));
  const fs::path disc = extractedDisc();
  EXPECT_EQ(lines(readFile(disc / "SHA256SUMS")).size(), 2u);
  const ProgramRun checked = checkManifest(disc);
  EXPECT_EQ(checked.status, 0) << checked.output;
}

TEST_F(ManifestTest, SetManifestTakesOnOrOff) {
  ProtocolClient client = connectOk();
  for (const char* wrong : {"setManifest", "setManifest yes", "setManifest on off"}) {
    EXPECT_EQ(client.command(wrong).final, "ERR setManifest on|off") << wrong;
  }
  EXPECT_EQ(client.command("setManifest OFF").final, "OK ");
}

class ManifestByDefaultTest : public ManifestTest {
 protected:
  std::vector<std::string> extraConfig() const override {
    std::vector<std::string> lines = ManifestTest::extraConfig();
    lines.push_back("checksumManifest=on");
    return lines;
  }
};

TEST_F(ManifestByDefaultTest, ConfiguredManifestIsOnUntilTheJobSwitchesItOff) {
  insert("cd-r");
  {
    ProtocolClient client = connectOk();
    ASSERT_EQ(client.command("newSession").final, "OK ");
    ASSERT_EQ(putFile(client, "one.txt", "one\n").final, "OK file stored");
    ASSERT_EQ(client.command("burnSession").final, "OK cdrecord success") << logText();
    const fs::path disc = extractedDisc();
    EXPECT_EQ(readFile(disc / "SHA256SUMS"),
              "2c8b08da5ce60398e1f19af0e5dccc744df274b826abe585eaba68c525434806  one.txt\n");
    fs::remove_all(disc);
  }
  ProtocolClient client = connectOk();
  ASSERT_EQ(client.command("newSession").final, "OK ");
  ASSERT_EQ(client.command("setManifest off").final, "OK ");
  ASSERT_EQ(putFile(client, "two.txt", "two\n").final, "OK file stored");
  insert("cd-r");
  ASSERT_EQ(client.command("burnSession").final, "OK cdrecord success") << logText();
  EXPECT_FALSE(fs::exists(extractedDisc() / "SHA256SUMS"));
}

}  // namespace
}  // namespace emberd
