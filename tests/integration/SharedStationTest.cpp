// A station shared by several accounts, against the real daemon and the drive simulator (its
// robot puts a blank CD-R in for every copy): the quotas and their refusals, the list of one's
// jobs, re-runs of a stored session, and the notifications of a job (webhook events to a
// small local HTTP receiver, the mail to an owner who asked for it).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/WebhookMessage.h"
#include "support/DaemonFixture.h"
#include "support/DriveSimulator.h"
#include "support/HookReceiver.h"
#include "support/Polling.h"
#include "support/RunProgram.h"
#include "support/SearchPathPrefix.h"
#include "support/StandInMail.h"
#include "support/TestFiles.h"
#include "support/WebClient.h"

namespace emberd {
namespace {

namespace fs = std::filesystem;
using test_support::DaemonTest;
using test_support::ProgramRun;
using test_support::ProtocolClient;
using test_support::readFile;
using test_support::Reply;
using test_support::writeFile;

// Used on both sides: extraConfig hands it to the daemon, and the webhook test recomputes each
// signature with it, so the two must stay the same value.
constexpr const char* kSecret = "the-hook-secret";

/// A daemon whose accounts are "anna" and "bert" (both with the password "secret"), its
/// settings file written by the test, the simulator's robot loading blank CD-Rs, a stand-in
/// mail program and a webhook receiver.
class SharedStationTest : public DaemonTest {
 protected:
  void SetUp() override {
    writeFile(tree.configDir / "accounts",
              "anna:cEF9r22zHbg:anna@example.org\nbert:cEF9r22zHbg:bert@example.org\n");
    // A failed assertion here returns from SetUp before the base SetUp runs, and GoogleTest then
    // skips the test body.
    ASSERT_EQ(
        test_support::driveSimulator(tree.simDir, {"init", tree.simDir.string(), "--writers", "1",
                                                   "--readers", "1", "--autoload", "cd-r"})
            .status,
        0);
    mailDir = tree.root / "mailbin";
    test_support::writeStandInMail(mailDir, test_support::MailRecording::everyMessage);
    test_support::SearchPathPrefix mailFirst(mailDir);
    DaemonTest::SetUp();
  }

  // The base class calls this during SetUp. `receiver` is a member and already constructed by
  // then, so its URL is known when the configuration is written.
  std::vector<std::string> extraConfig() const override {
    return {"waitForCD=1", "ejectOnReservation=off", "webhookURL=" + receiver.url(),
            std::string("webhookSecret=") + kSecret};
  }

  /// Replaces the settings file beside the accounts file with `lines`.
  void settings(const std::string& lines) {
    // The whole file is replaced, so a second call drops what the first one set. Tests call this
    // with the daemon already running, some with a client logged in, and expect the next command
    // to follow the new lines.
    writeFile(tree.configDir / "accounts.settings", lines);
  }

  /// A client logged in as `account`.
  ProtocolClient as(const std::string& account) {
    // Each call opens a connection of its own, so two accounts can be logged in side by side. The
    // checks are EXPECT because ASSERT needs a function that returns void.
    ProtocolClient client = connectOk();
    EXPECT_EQ(client.command("setProtocol 4").final, "OK ");
    EXPECT_EQ(client.command("login " + account + " secret").final, "OK LOGIN completed");
    return client;
  }

  /// Opens the session `name` (a new one when empty) on `client` and stores one file in it.
  static void fill(ProtocolClient& client, const std::string& name = "") {
    // A failed ASSERT leaves only this helper; the calling test goes on. The 6 in the putFile line
    // is the byte count of "hello\n", five letters and the newline, so text and number must change
    // together.
    ASSERT_EQ(client.command(name.empty() ? "newSession" : "newSession " + name).final, "OK ");
    client.sendLine("putFile readme.txt 6 644 0");
    client.sendRaw("hello\n");
    ASSERT_EQ(client.readReply().final, "OK file stored");
  }

  /// Burns one disc of a new session on `client`.
  void burnOne(ProtocolClient& client, const std::string& name = "") {
    // No disc is inserted here: the robot set up in SetUp supplies a blank one for the burn.
    fill(client, name);
    ASSERT_EQ(client.command("burnSession").final, "OK cdrecord success") << logText();
  }

  /// The ids of the jobs "jobHistory" lists, in its order.
  static std::vector<int> listedIds(const Reply& reply) {
    // The whole line must match, and a line of another form is skipped without an error, so
    // callers check the size of the result. "HINT job 12 done data 1/1" followed by a time and a
    // user gives 12.
    std::vector<int> ids;
    for (const std::string& line : reply.lines) {
      std::smatch match;
      if (std::regex_match(line, match, std::regex(R"(HINT job (\d+) \w+ \w+ \d+/\d+ \S+ .+)"))) {
        ids.push_back(std::stoi(match[1]));
      }
    }
    return ids;
  }

  /// Runs ember against the daemon as `account`.
  ProgramRun ember(const std::string& account, const std::vector<std::string>& arguments) const {
    // Server and login reach the program through its environment, so `arguments` holds just the
    // subcommand and its options. Every call is a new process with its own login.
    std::vector<std::string> argv = {std::string(EMBERD_BIN_DIR) + "/ember"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test_support::runProgram(argv, {{"EMBER_HOST", "127.0.0.1"},
                                           {"EMBER_PORT", std::to_string(port)},
                                           {"EMBER_USER", account},
                                           {"EMBER_PASSWORD", "secret"}});
  }

  /// Whether the spool holds a session directory of `account`.
  bool spoolHoldsSessionOf(const std::string& account) const {
    // Session directories are named account, dash, session, as in "anna-letters". The dash belongs
    // to the prefix so that "anna" does not match a directory of an account "annabel".
    for (const auto& entry : fs::directory_iterator(tree.spoolDir)) {
      if (entry.is_directory() && entry.path().filename().string().rfind(account + "-", 0) == 0)
        return true;
    }
    return false;
  }

  test_support::HookReceiver receiver{std::vector<int>{200}};
  fs::path mailDir;
};

// The exit status expected of ember when the request is refused: by a quota, for want of
// administrator rights, or because the stored session is gone.
constexpr int kRefused = 4;

// The day's count goes from 0 to 1 to 2 against a limit of 2, and each command is tried at the
// point where its request no longer fits.
TEST_F(SharedStationTest, DaysLimitIsRefusedAtGetQuotaSetCopiesAndBurnSessionWithTheNumbers) {
  settings("anna: discs_per_day=2 copies_per_job=3\n");
  ProtocolClient anna = as("anna");
  Reply quota = anna.command("getQuota");
  ASSERT_EQ(quota.final, "OK ");
  EXPECT_TRUE(quota.has("HINT quota discs_per_day 2 used 0"));
  // A limit of 0 means none: the burns below succeed although the month's limit and the megabytes
  // are both reported as 0.
  EXPECT_TRUE(quota.has("HINT quota discs_per_month 0 used 0"));
  EXPECT_TRUE(quota.has("HINT quota copies_per_job 3"));
  EXPECT_TRUE(quota.has("HINT quota mb_per_session 0"));
  burnOne(anna);

  // One used and two asked make 3, above the limit of 2. getQuota and setCopies must word this
  // refusal alike.
  const std::string twoAsked = "ERR quota: 2 discs a day, 1 used today, 2 asked";
  EXPECT_EQ(anna.command("getQuota 2").final, twoAsked);
  fill(anna);
  EXPECT_EQ(anna.command("setCopies 2").final, twoAsked);
  // Four copies would break the day's limit too, since 1 + 4 is above 2. The expected sentence
  // therefore also fixes that the limit per job is reported first.
  EXPECT_EQ(anna.command("setCopies 4").final, "ERR quota: 3 copies a job, 4 asked");
  // The refused setCopies calls leave the session at one copy, and 1 + 1 just reaches the limit of
  // 2.
  ASSERT_EQ(anna.command("burnSession").final, "OK cdrecord success") << "one is still free";
  // Without a number getQuota asks for one disc. The HINT lines with the counts come even when the
  // final line is a refusal.
  const Reply full = anna.command("getQuota");
  EXPECT_TRUE(full.has("HINT quota discs_per_day 2 used 2"));
  EXPECT_EQ(full.final, "ERR quota: 2 discs a day, 2 used today, 1 asked");

  fill(anna);
  EXPECT_EQ(anna.command("burnSession").final, "ERR quota: 2 discs a day, 2 used today, 1 asked");
  // Another account has its own count.
  ProtocolClient bert = as("bert");
  EXPECT_EQ(bert.command("getQuota 5").final, "OK ");

  // The five refusals are getQuota 2, setCopies 2, setCopies 4, the plain getQuota and the last
  // burnSession; bert's request adds none. The newlines around the text keep 5 from matching
  // inside a longer number such as 50.
  const std::string metrics = test_support::httpGet(port, "/metrics").body;
  EXPECT_NE(metrics.find("\nemberd_quota_refusals_total 5\n"), std::string::npos) << metrics;
  const ProgramRun shown =
      test_support::runProgram({std::string(EMBERD_BIN_DIR) + "/emberd-admin", "--config",
                                tree.configFile.string(), "show", "anna"});
  EXPECT_NE(shown.output.find("discs today: 2\ndiscs this month: 2\n"), std::string::npos)
      << shown.output;
}

TEST_F(SharedStationTest, ACopyThatFailedBeforeWritingItsMediumUsesNoDisc) {
  settings("anna: discs_per_day=1\n");
  const fs::path written = tree.root / "written.img";
  // The 64 KiB of content make the inserted disc a written one, which the burn has to notice.
  writeFile(written, std::string(64 * 1024, 'w'));
  ASSERT_TRUE(test_support::insertDisc(tree.simDir, "drive1", "cd-r", written.string()));
  ProtocolClient anna = as("anna");
  fill(anna);
  // With this option set, the burn is expected to end at the written medium instead of recording
  // on it.
  ASSERT_EQ(anna.command("setWarnIfNotEmpty").final, "OK ");
  ASSERT_EQ(anna.command("burnSession").final, "ERR medium is not empty") << logText();
  const Reply quota = anna.command("getQuota");
  // The limit is 1, so a disc counted by mistake would show twice: as "used 1" here and as a
  // refusal in the final line.
  EXPECT_TRUE(quota.has("HINT quota discs_per_day 1 used 0"));
  EXPECT_EQ(quota.final, "OK ");
  // The webhook hears of the failure, with the sentence the client was told.
  ASSERT_TRUE(test_support::eventually([&] {
    // Events arrive independently of the client's reply, hence the polling. The checks for an
    // empty list and for the header come first because back() needs an element and at() throws on
    // a missing key.
    const std::vector<test_support::Received> received = receiver.received();
    return !received.empty() && received.back().headers.count("x-emberd-event") &&
           received.back().headers.at("x-emberd-event") == "job.failed";
  }));
  const nlohmann::json failed = nlohmann::json::parse(receiver.received().back().body).at("job");
  EXPECT_EQ(failed.at("result"), "failed");
  EXPECT_EQ(failed.at("copies").at(0).at("bytes"), 0);
  EXPECT_FALSE(failed.at("reason").get<std::string>().empty());
}

TEST_F(SharedStationTest, SessionAboveTheAccountsMegabytesIsRefusedAsTooBig) {
  settings("anna: mb_per_session=1\n");
  ProtocolClient anna = as("anna");
  ASSERT_EQ(anna.command("newSession").final, "OK ");
  // 1536 * 1024 is 1,572,864 bytes, above one megabyte whether that is counted as 1,000,000 or
  // 1,048,576 bytes.
  const std::string big(1536 * 1024, 'b');
  anna.sendLine("putFile big.bin " + std::to_string(big.size()) + " 644 0");
  anna.sendRaw(big);
  EXPECT_EQ(anna.readReply().final, "ERR session to big");
  // The same upload from an account without a settings line is the control: it shows that the
  // refusal came from anna's limit and not from a general one.
  ProtocolClient bert = as("bert");
  ASSERT_EQ(bert.command("newSession").final, "OK ");
  bert.sendLine("putFile big.bin " + std::to_string(big.size()) + " 644 0");
  bert.sendRaw(big);
  EXPECT_EQ(bert.readReply().final, "OK file stored") << "no limit of bert's own";
}

TEST_F(SharedStationTest, JobsListsMineAndAllOfThemOnlyForAnAdministrator) {
  ProtocolClient anna = as("anna");
  ProtocolClient bert = as("bert");
  burnOne(anna);
  burnOne(bert);
  // Two jobs exist by now, so a list of one shows that the other account's job is left out.
  const std::vector<int> annas = listedIds(anna.command("jobHistory"));
  const std::vector<int> berts = listedIds(bert.command("jobHistory"));
  ASSERT_EQ(annas.size(), 1u);
  ASSERT_EQ(berts.size(), 1u);
  EXPECT_NE(annas[0], berts[0]);
  const Reply mine = anna.command("jobHistory");
  ASSERT_EQ(mine.lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      mine.lines[0], std::regex("HINT job " + std::to_string(annas[0]) +
                                R"( done data 1/1 \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ anna)")))
      << mine.lines[0];
  EXPECT_EQ(anna.command("jobHistory --all").final, "ERR Not allowed.");
  // anna stays on the connection she opened before this change, so the right must be looked up at
  // the command and not kept from the login.
  settings("anna: admin=on\n");
  // Ids grow with each job, so newest first means the larger id first: jobs 1 and 2 must be listed
  // as 2, 1. listedIds keeps the order of the reply, which makes this a check of the order too.
  EXPECT_EQ(listedIds(anna.command("jobHistory --all")),
            (std::vector<int>{std::max(annas[0], berts[0]), std::min(annas[0], berts[0])}))
      << "the newest first";
}

TEST_F(SharedStationTest, RerunBurnsTheStoredSessionAgainAndTellsWhenItIsGone) {
  ProtocolClient anna = as("anna");
  // The session gets a name so that its spool directory, "anna-letters", is known when it is
  // deleted below.
  burnOne(anna, "letters");
  const std::vector<int> ids = listedIds(anna.command("jobHistory"));
  ASSERT_EQ(ids.size(), 1u);
  const std::string id = std::to_string(ids[0]);

  EXPECT_EQ(as("bert").command("rerunJob " + id).final, "ERR Not your job.");
  // The second argument is the number of copies, independent of the single copy of the first burn.
  const Reply again = anna.command("rerunJob " + id + " 2");
  ASSERT_EQ(again.final, "OK cdrecord success") << logText();
  const std::vector<int> after = listedIds(anna.command("jobHistory"));
  ASSERT_EQ(after.size(), 2u);
  const Reply listed = anna.command("jobHistory");
  EXPECT_NE(listed.lines.at(0).find(" done data 2/2 "), std::string::npos)
      << "the re-run wrote two copies: " << listed.lines.at(0);

  // The job stays in the history while its files go, so the answer must differ from the one for an
  // id that was never given out.
  fs::remove_all(tree.spoolDir / "anna-letters");
  EXPECT_EQ(anna.command("rerunJob " + id).final,
            "ERR the session of job " + id + " is no longer stored");
  EXPECT_EQ(anna.command("rerunJob 999999").final, "ERR No such job.");
}

TEST_F(SharedStationTest, WebhookGetsTheEventsOfABurnInOrderSigned) {
  ProtocolClient anna = as("anna");
  burnOne(anna);
  const std::vector<std::string> expected = {"job.queued", "job.started", "writer.needs_medium",
                                             "job.copy_done", "job.done"};
  // Waiting for at least five and then requiring exactly five also catches a surplus event that
  // has arrived by then.
  ASSERT_TRUE(test_support::eventually([&] { return receiver.received().size() >= 5; }));
  const std::vector<test_support::Received> received = receiver.received();
  ASSERT_EQ(received.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(received[i].headers.at("x-emberd-event"), expected[i]);
    // The signature is computed over the body exactly as received. Parsing and writing the JSON
    // again could change its bytes and so the signature.
    EXPECT_EQ(received[i].headers.at("x-emberd-signature"),
              "sha256=" + webhookSignature(kSecret, received[i].body));
    const nlohmann::json body = nlohmann::json::parse(received[i].body);
    EXPECT_EQ(body.at("event"), expected[i]);
    EXPECT_EQ(body.at("job").at("user"), "anna");
    EXPECT_EQ(body.at("job").at("id"), nlohmann::json::parse(received[0].body)["job"]["id"]);
  }
  const nlohmann::json done = nlohmann::json::parse(received.back().body).at("job");
  EXPECT_EQ(done.at("result"), "ok");
  EXPECT_EQ(done.at("state"), "done");
  EXPECT_EQ(done.at("copies_done"), 1);
  // Index 3 is the job.copy_done event; copies are numbered from 1.
  EXPECT_EQ(nlohmann::json::parse(received[3].body).at("job").at("copy"), 1);
}

TEST_F(SharedStationTest, OwnerWithNotifyOnGetsTheMailOthersDoNot) {
  settings("anna: notify=on\n");
  // bert burns first on purpose: a mail sent for him would come ahead of anna's, and the checks on
  // the first message below would then find the wrong recipient.
  ProtocolClient bert = as("bert");
  burnOne(bert);
  ProtocolClient anna = as("anna");
  burnOne(anna);
  // The stand-in writes the arguments first, then the body, whose last line ends it.
  ASSERT_TRUE(test_support::eventually([&] {
    return fs::exists(mailDir / "body0") &&
           readFile(mailDir / "body0").find("notify is on for your account.\n") !=
               std::string::npos;
  }));
  EXPECT_NE(readFile(mailDir / "args0").find("anna@example.org"), std::string::npos)
      << readFile(mailDir / "args0");
  EXPECT_NE(readFile(mailDir / "args0").find("is done"), std::string::npos);
  EXPECT_EQ(readFile(mailDir / "body0").rfind("Your burn job ", 0), 0u)
      << readFile(mailDir / "body0");
  // Messages are numbered from 0, so "body1" would be a second mail.
  EXPECT_FALSE(fs::exists(mailDir / "body1")) << "bert did not ask for mail";
}

TEST_F(SharedStationTest, EmberAsksForTheQuotaBeforeItUploadsAndExitsWithTheSentence) {
  settings("anna: discs_per_day=1\n");
  writeFile(tree.root / "local" / "notes.txt", "notes\n");
  // Nothing is used yet, but two copies exceed the limit of one.
  const ProgramRun refused =
      ember("anna", {"burn", "--copies", "2", (tree.root / "local").string()});
  EXPECT_EQ(refused.status, kRefused) << refused.output;
  EXPECT_NE(refused.output.find("ember: quota: 1 disc a day, 0 used today, 2 asked\n"),
            std::string::npos)
      << refused.output;
  // A missing session directory is the evidence that the refusal came before the upload and not at
  // the burn.
  EXPECT_FALSE(spoolHoldsSessionOf("anna")) << "nothing was uploaded";
  // Without --copies one disc is asked for, which just fits: 0 + 1 is not above 1. The refused
  // attempt must not have used it up.
  const ProgramRun burnt = ember("anna", {"burn", (tree.root / "local").string()});
  ASSERT_EQ(burnt.status, 0) << burnt.output << logText();
}

TEST_F(SharedStationTest, EmberListsTheJobsAndRunsOneAgain) {
  writeFile(tree.root / "local" / "notes.txt", "notes\n");
  ASSERT_EQ(ember("anna", {"burn", "--session", "notes", (tree.root / "local").string()}).status,
            0);
  // This job gives the plain listing something to hide and the --all listing something to show.
  ASSERT_EQ(ember("bert", {"burn", (tree.root / "local").string()}).status, 0);
  const ProgramRun listed = ember("anna", {"jobs"});
  ASSERT_EQ(listed.status, 0) << listed.output;
  std::smatch match;
  ASSERT_TRUE(std::regex_search(listed.output, match,
                                std::regex(R"(\n(\d+) +done +data +1/1 +\S+ +anna\n)")))
      << listed.output;
  EXPECT_EQ(listed.output.find("bert"), std::string::npos) << listed.output;
  const ProgramRun all = ember("anna", {"jobs", "--all"});
  EXPECT_EQ(all.status, kRefused) << all.output;
  EXPECT_NE(all.output.find("only an administrator"), std::string::npos) << all.output;
  settings("anna: admin=on\n");
  EXPECT_NE(ember("anna", {"jobs", "--all"}).output.find(" bert\n"), std::string::npos);

  // `match` holds iterators into `listed.output`, so `listed` must still exist and be unchanged
  // when the id is copied out here.
  const std::string id = match[1];
  const ProgramRun again = ember("anna", {"rerun", "--copies", "2", id});
  ASSERT_EQ(again.status, 0) << again.output << logText();
  EXPECT_NE(again.output.find("job " + id + " written again"), std::string::npos) << again.output;
  // The --session name given to the first burn fixes this directory's name. Once it is gone, ember
  // must pass on the daemon's sentence and exit as refused.
  fs::remove_all(tree.spoolDir / "anna-notes");
  const ProgramRun gone = ember("anna", {"rerun", id});
  EXPECT_EQ(gone.status, kRefused) << gone.output;
  EXPECT_NE(gone.output.find("the session of job " + id + " is no longer stored"),
            std::string::npos)
      << gone.output;
}

}  // namespace
}  // namespace emberd
