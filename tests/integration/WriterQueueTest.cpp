// The writer queue of a shared station: a job of higher priority gets the writer before an
// earlier one, a held job waits while the writer is free until it is released, and the
// priorities and holds are refused to those who may not ask for them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nlohmann/json.hpp"
#include "support/DaemonFixture.h"
#include "support/DriveSimulator.h"
#include "support/ProtocolClient.h"
#include "support/RunProgram.h"
#include "support/TestFiles.h"
#include "support/WebClient.h"

namespace emberd {
namespace {

using nlohmann::json;
using test_support::DaemonTest;
using test_support::ProgramRun;
using test_support::ProtocolClient;
using test_support::Reply;

constexpr auto kPollPause = std::chrono::milliseconds(100);

/// The password of every account below is "secret".
constexpr const char* kSecretHash = "cEF9r22zHbg";

class WriterQueueTest : public DaemonTest {
 protected:
  void SetUp() override {
    unsetenv("EMBERD_SIM_RATE");
    const ProgramRun init = test_support::driveSimulator(
        tree.simDir, {"init", tree.simDir.string(), "--writers", "1", "--autoload", "cd-r"});
    ASSERT_EQ(init.status, 0) << init.output;
    // Slow enough that the first burn surely writes while the others queue behind it.
    test_support::setSimulatorRate(tree.simDir, 1);
    std::string accounts = "# accounts\n";
    for (const char* id : {"anna", "bert"}) {
      accounts += std::string(id) + ":" + kSecretHash + ":" + id + "@example.org\n";
    }
    test_support::writeFile(tree.configDir / "accounts", accounts);
    // anna administers; bert may ask for up to 7; anonymous use waits with 2, up to 4.
    test_support::writeFile(tree.configDir / "accounts.settings",
                            "anna: admin=on\nbert: max_priority=7\n: priority=2 max_priority=4\n");
    DaemonTest::SetUp();
  }

  std::vector<std::string> extraConfig() const override {
    return {"imageOnTheFly=on", "ejectOnDone=on", "maxMBytesPerSession=100"};
  }

  /// A client at the protocol level that is told job ids, logged in as `account` unless it
  /// is empty.
  ProtocolClient client(const std::string& account) {
    ProtocolClient made = connectOk();
    EXPECT_EQ(made.command("setProtocol 5").final, "OK ");
    if (!account.empty()) {
      EXPECT_EQ(made.command("login " + account + " secret").final, "OK LOGIN completed");
    }
    return made;
  }

  /// A client with a session of one file, its burn asked for after `options`; the id of its
  /// job from "HINT job N".
  ProtocolClient burner(const std::string& account, int megabytes, int& jobId,
                        const std::vector<std::string>& options = {}) {
    ProtocolClient made = client(account);
    EXPECT_TRUE(made.command("newSession").ok()) << logText();
    EXPECT_TRUE(putFile(made, "data/file.bin", std::string(megabytes << 20, 'x')).ok())
        << logText();
    for (const std::string& option : options) EXPECT_EQ(made.command(option).final, "OK ");
    made.sendLine("burnSession");
    jobId = 0;
    while (std::optional<std::string> line = made.readLine()) {
      if (std::sscanf(line->c_str(), "HINT job %d", &jobId) == 1) break;
      if (line->rfind("OK", 0) == 0 || line->rfind("ERR", 0) == 0) break;
    }
    EXPECT_GT(jobId, 0) << logText();
    return made;
  }

  /// Reads lines until one starts with `prefix`; false when the reply ended first.
  static bool readUntil(ProtocolClient& made, const std::string& prefix) {
    while (std::optional<std::string> line = made.readLine()) {
      if (line->rfind(prefix, 0) == 0) return true;
      if (line->rfind("OK", 0) == 0 || line->rfind("ERR", 0) == 0) return false;
    }
    return false;
  }

  json status() { return test_support::statusDocument(port); }

  /// Polls /status.json until `done` says it shows what is awaited; the last document read.
  template <typename Done>
  json statusWhen(Done done) {
    bool seen = false;
    json document = test_support::statusWhen(port, done, seen, kPollPause);
    if (!seen) ADD_FAILURE() << "not seen in time:\n" << document.dump(2) << logText();
    return document;
  }

  /// The queue entry of job `id`, or null.
  static json queued(const json& document, int id) {
    for (const json& entry : document["queue"]) {
      if (entry["id"] == id) return entry;
    }
    return nullptr;
  }

  /// The ids of the finished jobs, newest first, once there are `count` of them.
  std::vector<int> endedJobs(size_t count) {
    std::vector<int> ids;
    const json document =
        statusWhen([count](const json& seen) { return seen["history"].size() >= count; });
    for (const json& entry : document["history"]) ids.push_back(entry["id"].get<int>());
    return ids;
  }

  ProgramRun ember(const std::vector<std::string>& arguments, const std::string& account) {
    std::vector<std::string> argv{std::string(EMBERD_BIN_DIR) + "/ember"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test_support::runProgram(argv, {{"EMBER_HOST", "127.0.0.1"},
                                           {"EMBER_PORT", std::to_string(port)},
                                           {"EMBER_USER", account},
                                           {"EMBER_PASSWORD", "secret"}});
  }
};

TEST_F(WriterQueueTest, ALaterJobOfHigherPriorityGetsTheWriterFirst) {
  int first = 0, normal = 0, urgent = 0;
  ProtocolClient writing = burner("", 30, first);
  ASSERT_TRUE(readUntil(writing, "HINT Track 01:")) << logText();
  ProtocolClient waiting = burner("", 1, normal);
  ASSERT_TRUE(readUntil(waiting, "HINT rank 1")) << logText();
  ProtocolClient pressing = burner("bert", 1, urgent, {"setPriority 7"});
  ASSERT_TRUE(readUntil(pressing, "HINT rank 1")) << "it goes before the earlier one\n"
                                                  << logText();

  const json document = statusWhen([&](const json& seen) {
    return !queued(seen, normal).is_null() && !queued(seen, urgent).is_null();
  });
  const json normalEntry = queued(document, normal);
  const json urgentEntry = queued(document, urgent);
  EXPECT_EQ(urgentEntry["position"], 1) << document.dump(2);
  EXPECT_EQ(urgentEntry["priority"], 7);
  EXPECT_EQ(urgentEntry["held"], false);
  EXPECT_EQ(normalEntry["position"], 2);
  EXPECT_EQ(normalEntry["priority"], 2) << "anonymous use's own priority";

  test_support::setSimulatorRate(tree.simDir, 0);  // the order is seen: the rest at once
  EXPECT_EQ(writing.readReply().final, "OK cdrecord success") << logText();
  EXPECT_EQ(pressing.readReply().final, "OK cdrecord success") << logText();
  EXPECT_EQ(waiting.readReply().final, "OK cdrecord success") << logText();
  EXPECT_EQ(endedJobs(3), (std::vector<int>{normal, urgent, first}))
      << "one writer: the urgent job ended before the normal one started";
}

TEST_F(WriterQueueTest, AHeldJobWaitsWhileTheWriterIsFreeUntilItIsReleased) {
  int first = 0, held = 0;
  ProtocolClient writing = burner("", 20, first);
  ASSERT_TRUE(readUntil(writing, "HINT Track 01:")) << logText();
  ProtocolClient waiting = burner("bert", 1, held);
  ASSERT_TRUE(readUntil(waiting, "HINT rank 1")) << logText();

  ProtocolClient admin = client("anna");
  EXPECT_EQ(admin.command("holdJob " + std::to_string(first)).final,
            "ERR job " + std::to_string(first) + " has its writer already");
  const ProgramRun hold = ember({"hold", std::to_string(held)}, "anna");
  EXPECT_EQ(hold.status, 0) << hold.output;
  EXPECT_EQ(hold.output, "Job " + std::to_string(held) + " held.\n");

  test_support::setSimulatorRate(tree.simDir, 0);
  EXPECT_EQ(writing.readReply().final, "OK cdrecord success") << logText();
  const json document = statusWhen([&](const json& seen) {
    return seen["writers"][0]["state"] == "free" && !queued(seen, held).is_null();
  });
  EXPECT_EQ(queued(document, held)["held"], true) << document.dump(2);
  EXPECT_EQ(queued(document, held)["priority"], 5);
  EXPECT_FALSE(waiting.inputArrives(1500)) << "the held job is given no writer";

  const ProgramRun release = ember({"release", std::to_string(held)}, "anna");
  EXPECT_EQ(release.status, 0) << release.output;
  EXPECT_EQ(waiting.readReply().final, "OK cdrecord success") << logText();
  EXPECT_EQ(admin.command("releaseJob " + std::to_string(held)).final, "ERR No such job.")
      << "it has ended";
}

TEST_F(WriterQueueTest, PrioritiesAndHoldsAreRefusedToThoseWhoMayNotAskForThem) {
  struct Case {
    const char* account;
    const char* line;
    const char* answer;
  };
  const Case cases[] = {
      {"bert", "setPriority 7", "OK "},
      {"bert", "setPriority 8", "ERR priority above your maximum of 7"},
      {"bert", "setPriority 10", "ERR missing or invalid argument"},
      {"bert", "setPriority", "ERR missing or invalid argument"},
      {"", "setPriority 4", "OK "},
      {"", "setPriority 5", "ERR priority above your maximum of 4"},
      {"anna", "setPriority 9", "OK "},
      {"bert", "holdJob 1", "ERR Not allowed."},
      {"", "releaseJob 1", "ERR Not allowed."},
      {"anna", "holdJob 999", "ERR No such job."},
      {"anna", "releaseJob x", "ERR missing or invalid argument"},
  };
  for (const Case& c : cases) {
    ProtocolClient made = client(c.account);
    EXPECT_EQ(made.command(c.line).final, c.answer) << c.account << ": " << c.line;
  }
  const ProgramRun refused = ember({"hold", "1"}, "bert");
  EXPECT_EQ(refused.status, 4) << refused.output;
  EXPECT_NE(refused.output.find("Not allowed."), std::string::npos) << refused.output;

  const std::string file = (tree.root / "small.txt").string();
  test_support::writeFile(file, "a few bytes\n");
  const ProgramRun tooHigh = ember({"burn", "--priority", "8", file}, "bert");
  EXPECT_EQ(tooHigh.status, 4) << tooHigh.output;
  EXPECT_NE(tooHigh.output.find("the server refused the priority: priority above your maximum "
                                "of 7"),
            std::string::npos)
      << tooHigh.output;
}

}  // namespace
}  // namespace emberd
