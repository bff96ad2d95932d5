// The greeting of the command protocol against the real daemon: its lines for the configured
// features, the greeting file, the refusals (configuration error, too many users) and the way
// back from a configuration error once the file is mended.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/BuildConstants.h"
#include "support/DaemonFixture.h"
#include "support/WebClient.h"

namespace emberd {
namespace {

namespace fs = std::filesystem;
using test_support::DaemonTest;
using test_support::ProtocolClient;
using test_support::Reply;

std::string hostName() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return host;
}

/// Checks the two INFO lines that open every greeting and returns the lines after them.
std::vector<std::string> afterProductLines(const Reply& greeting) {
  EXPECT_GE(greeting.lines.size(), 2u);
  if (greeting.lines.size() < 2) return {};
  EXPECT_EQ(greeting.lines[0], std::string("INFO ") + kProductName + " " + kVersion);
  const std::string& writer = greeting.lines[1];
  EXPECT_EQ(writer.rfind("INFO using \"", 0), 0u) << writer;
  EXPECT_EQ(writer.back(), '"') << writer;
  return {greeting.lines.begin() + 2, greeting.lines.end()};
}

// ---- Hints for the configured features ------------------------------------------------------

class GreetingWithEveryFeatureTest : public DaemonTest {
 protected:
  std::vector<std::string> extraConfig() const override {
    return {"anonymousUse=on", "audioCDSupport=on",
            "cdrdao=on",       "cdrdaoPath=" + std::string(EMBERD_BIN_DIR) + "/cdrdao-sim",
            "copySupport=on",  "maxCopies=3",
            "MP3decoding=on",  "overburnSupport=on",
            "verify=on",       "defaultSpeed=2",
            "maxSpeed=16"};
  }
};

TEST_F(GreetingWithEveryFeatureTest, AnnouncesEveryFeatureInOrder) {
  Reply greeting;
  ProtocolClient client = connect(&greeting);
  const std::string greetingFile = (tree.configDir / "greeting").string();
  const std::vector<std::string> expected = {
      "HINT anonymousUse",
      "HINT audioCDSupport",
      "HINT cdrdao",
      "HINT copySupport",  // the simulator has a reader
      "HINT defaultSpeed 2",
      "HINT DVDplusRWSupport",
      "HINT maxCopies 3",
      "HINT maxSpeed 16",
      "HINT mp3",
      "HINT overburnSupport",
      "HINT verify",
      // the default greeting file, written at the first start
      "INFO Welcome to Emberd.",
      "INFO ",
      "INFO This is the contents of " + greetingFile + ".",
  };
  EXPECT_EQ(afterProductLines(greeting), expected) << logText();
  EXPECT_EQ(greeting.final, "OK connected");
}

class GreetingWithoutFeaturesTest : public DaemonTest {
 protected:
  std::vector<std::string> extraConfig() const override {
    return {"anonymousUse=off", "audioCDSupport=off", "cdrdao=off",          "copySupport=off",
            "maxCopies=1",      "MP3decoding=off",    "overburnSupport=off", "verify=off"};
  }
  void SetUp() override {
    // A greeting of the administrator's: an empty line, format characters, a line longer
    // than one read, and a last line without line feed.
    std::ofstream(tree.configDir / "greeting", std::ios::binary)
        << "Burner in room 4\n\n100% of %s and %d\n"
        << std::string(1500, 'x') << "\nbye";
    DaemonTest::SetUp();
  }
};

TEST_F(GreetingWithoutFeaturesTest, SendsOnlyTheFixedHintsAndTheGreetingFileAsText) {
  Reply greeting;
  ProtocolClient client = connect(&greeting);
  const std::vector<std::string> expected = {
      "HINT defaultSpeed 4",
      "HINT DVDplusRWSupport",
      "HINT maxSpeed 8",
      "INFO Burner in room 4",
      "INFO ",
      "INFO 100% of %s and %d",
      "INFO " + std::string(1023, 'x'),  // one read of the file
      "INFO " + std::string(477, 'x'),
      "INFO bye",
  };
  EXPECT_EQ(afterProductLines(greeting), expected) << logText();
  EXPECT_EQ(greeting.final, "OK connected");
}

TEST_F(GreetingWithoutFeaturesTest, TheNextClientGetsTheGreetingFileAsItIsNow) {
  connectOk();
  struct Case {
    const char* content;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"Back at five\n", {"INFO Back at five"}},
      {"Back at six\n", {"INFO Back at six"}},  // as long as before
      {"", {}},
      {"Closed\ntoday", {"INFO Closed", "INFO today"}},
  };
  for (const Case& c : cases) {
    std::ofstream(tree.configDir / "greeting", std::ios::binary | std::ios::trunc) << c.content;
    Reply greeting;
    ProtocolClient client = connect(&greeting);
    std::vector<std::string> lines = afterProductLines(greeting);
    ASSERT_EQ(lines.size(), 3 + c.lines.size()) << c.content;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()), c.lines) << c.content;
  }
  fs::remove(tree.configDir / "greeting");
  Reply greeting;
  ProtocolClient client = connect(&greeting);
  EXPECT_EQ(afterProductLines(greeting).size(), 3u) << "no greeting file, no lines of it";
}

// ---- Refusals --------------------------------------------------------------------------------

class TooManyUsersTest : public DaemonTest {
 protected:
  std::vector<std::string> extraConfig() const override { return {"maxOpenConnections=1"}; }
};

TEST_F(TooManyUsersTest, RefusedClientGetsTheWholeGreetingBeforeTheError) {
  Reply accepted;
  ProtocolClient first = connect(&accepted);
  ASSERT_EQ(accepted.final, "OK connected");
  Reply refused;
  ProtocolClient second = connect(&refused);
  EXPECT_EQ(refused.lines, accepted.lines);
  EXPECT_EQ(refused.final, "ERR 1 users (the maximum) are already connected");
  EXPECT_TRUE(second.closedByServer());
}

/// A configuration file with a bad line: the daemon starts, reports the line's exact message
/// and refuses clients until the file is mended and the status page has reloaded it.
class ConfigurationLineErrorTest : public DaemonTest {
 protected:
  // Blanks before "#": not a comment but the unknown key "#portNo".
  std::vector<std::string> extraConfig() const override { return {"  #portNo=1"}; }
  void SetUp() override {
    DaemonTest::SetUp();
    test_support::installWebroot(tree);
  }
  /// The number of the bad line in the file the harness wrote.
  int badLineNumber() const {
    std::ifstream file(tree.configFile);
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
      if (line == "  #portNo=1") return number;
    }
    return 0;
  }
};

TEST_F(ConfigurationLineErrorTest, GreetingRefusesUntilAReloadSucceeds) {
  const std::string message = "error in " + tree.configFile.string() + ": line " +
                              std::to_string(badLineNumber()) + ": \"#portNo=1\": unknown symbol";
  EXPECT_TRUE(waitForLog("configuration error: " + message)) << logText();

  Reply refused;
  ProtocolClient client = connect(&refused);
  EXPECT_EQ(refused.final, "ERR server configuration error - see http://" + hostName() + ":" +
                               std::to_string(port) + "/ for details");
  EXPECT_TRUE(client.closedByServer());
  EXPECT_TRUE(test_support::httpGet(port, "/status.html").body.find("#portNo=1") !=
              std::string::npos)
      << "the status page names the line";

  // The administrator removes the line; the next status page request reloads.
  tree.writeConfig(port, {});
  std::string page = test_support::httpGet(port, "/status.html").body;
  EXPECT_EQ(page.find("Server Configuration Error"), std::string::npos) << page;
  ProtocolClient served = connectOk();
  EXPECT_EQ(served.command("noop").final, "OK ");
}

}  // namespace
}  // namespace emberd
