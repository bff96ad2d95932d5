// Reloading the configuration while it is in error, as every status page request does, at the
// same time as other pages, the configuration page and protocol greetings read it, and while
// the administrator changes the file between two texts. (Under ThreadSanitizer the daemon's
// reports fail the test.)
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/DaemonFixture.h"
#include "support/TestFiles.h"
#include "support/WebClient.h"

namespace emberd {
namespace {

using test_support::httpGet;
using test_support::HTTPReply;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class ReloadWhileServingTest : public test_support::DaemonTest {
 protected:
  std::vector<std::string> extraConfig() const override {
    return {"spoolDir=" + missingSpool().string(), "organization=first"};
  }
  void SetUp() override {
    DaemonTest::SetUp();
    test_support::installWebroot(tree);
    baseConfig = test_support::readFile(tree.configFile);
  }
  std::filesystem::path missingSpool() const { return tree.root / "later-spool"; }

  /// The configuration as written, with another organization and logo: every reload that
  /// reads it replaces texts that the pages show.
  void writeVariant(int round) {
    std::lock_guard<std::mutex> oneWriter(writing_);  // replaceFile's temporary has one name
    const std::string name = round % 2 == 0 ? "even" : "odd";
    test_support::replaceFile(
        tree.configFile, baseConfig + "organization=" + name + "\nlogoURL=/" + name + ".png\n");
  }

  std::string baseConfig;

 private:
  std::mutex writing_;
};

TEST_F(ReloadWhileServingTest, PagesAndGreetingsReadWhileTheStatusPageReloads) {
  constexpr int kRounds = 60;
  std::vector<std::thread> readers;
  // Each status page request follows a change of the file, so each of its reloads replaces
  // the texts that the other threads read.
  std::atomic<int> changes{0};
  for (int reloader = 0; reloader < 2; ++reloader) {
    readers.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        writeVariant(++changes);
        HTTPReply status = httpGet(port, "/status.html");
        EXPECT_EQ(status.status, 200) << status.raw;
        EXPECT_TRUE(contains(status.body, "<h2>Server Configuration Error</h2>")) << status.body;
      }
    });
  }
  readers.emplace_back([&] {
    for (int round = 0; round < kRounds; ++round) {
      HTTPReply page = httpGet(port, "/config.html");
      EXPECT_EQ(page.status, 200) << page.raw;
      EXPECT_TRUE(contains(page.body, "organization = first<br>") ||
                  contains(page.body, "organization = even<br>") ||
                  contains(page.body, "organization = odd<br>"))
          << page.body;
    }
  });
  readers.emplace_back([&] {
    for (int round = 0; round < kRounds; ++round) {
      test_support::Reply greeting;
      test_support::ProtocolClient client = connect(&greeting);
      EXPECT_TRUE(greeting.err()) << greeting.final;
      EXPECT_TRUE(greeting.has("HINT maxSpeed 8")) << greeting.final;
    }
  });
  for (std::thread& reader : readers) reader.join();

  // Fixed, the next visit leaves the error, and the values of the file are in force.
  writeVariant(0);
  std::filesystem::create_directories(missingSpool());
  std::filesystem::permissions(missingSpool(), std::filesystem::perms::owner_all);
  std::string fixed = httpGet(port, "/status.html").body;
  EXPECT_FALSE(contains(fixed, "Server Configuration Error")) << fixed;
  EXPECT_TRUE(contains(httpGet(port, "/config.html").body, "organization = even<br>"));
  connectOk();
  EXPECT_TRUE(daemon->running());
}

}  // namespace
}  // namespace emberd
