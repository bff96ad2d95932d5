// Cancelling jobs of the registry from another connection, against the real daemon and the
// drive simulator held at a slow rate: a queued job and a running burn by their owners, an
// offline burn, an administrator's cancel of someone else's job, the refusals, the job list,
// and the job id line that only clients of the newer protocol level see.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/DaemonFixture.h"
#include "support/DriveSimulator.h"
#include "support/Polling.h"
#include "support/RunProgram.h"
#include "support/TestFiles.h"

namespace emberd {
namespace {

namespace fs = std::filesystem;
using test_support::DaemonTest;
using test_support::ProtocolClient;
using test_support::putFile;
using test_support::readFile;
using test_support::Reply;

/// Three accounts, all with the password "secret".
constexpr const char* kAccounts =
    "anna:cEF9r22zHbg:anna@example.org\n"
    "bert:cEF9r22zHbg:bert@example.org\n"
    "boss:cEF9r22zHbg:boss@example.org\n";

/// One process as /proc shows it.
struct ProcessEntry {
  pid_t pid = 0;
  std::string name;
  char state = 0;
  pid_t parent = 0;
  pid_t group = 0;
};

/// Every process that is not a zombie.
std::vector<ProcessEntry> processes() {
  std::vector<ProcessEntry> found;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    try {
      stat = readFile("/proc/" + pid + "/stat");
    } catch (const std::exception&) {
      continue;  // ended while it was read
    }
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    ProcessEntry process;
    process.pid = std::stoi(pid);
    process.name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    rest >> process.state >> process.parent >> process.group;
    if (process.state != 'Z') found.push_back(process);
  }
  return found;
}

/// The pids of the daemon's children started as `name`.
std::vector<pid_t> childrenNamed(pid_t daemon, const std::string& name) {
  std::vector<pid_t> found;
  for (const ProcessEntry& process : processes()) {
    if (process.parent == daemon && process.name == name) found.push_back(process.pid);
  }
  return found;
}

/// The daemon's tools and whatever they started: every process in a process group that a
/// child of the daemon leads.
std::vector<pid_t> toolProcesses(pid_t daemon) {
  const std::vector<ProcessEntry> all = processes();
  std::vector<pid_t> found;
  for (const ProcessEntry& process : all) {
    for (const ProcessEntry& leader : all) {
      if (leader.parent == daemon && leader.pid == process.group) {
        found.push_back(process.pid);
        break;
      }
    }
  }
  return found;
}

/// Whether process `pid` is gone or only a zombie.
bool gone(pid_t pid) {
  std::string stat;
  try {
    stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  } catch (const std::exception&) {
    return true;
  }
  const size_t close = stat.rfind(')');
  return close == std::string::npos || stat[close + 2] == 'Z';
}

/// The daemon over one simulated writer fed with blank CD-Rs, three accounts, and "boss"
/// marked administrator. The writer writes at 1 MB a second until a test speeds it up, so a
/// burn of several megabytes surely runs while a test acts on it.
class CancelJobTest : public DaemonTest {
 protected:
  void SetUp() override {
    unsetenv("EMBERD_SIM_RATE");
    test_support::ProgramRun init = test_support::driveSimulator(
        tree.simDir, {"init", tree.simDir.string(), "--writers", "1", "--autoload", "cd-r"});
    ASSERT_EQ(init.status, 0) << init.output;
    test_support::writeFile(tree.configDir / "accounts", kAccounts);
    test_support::setSimulatorRate(tree.simDir, 1);
    DaemonTest::SetUp();
    test_support::ProgramRun marked = test_support::runProgram(
        {std::string(EMBERD_BIN_DIR) + "/emberd-admin", "set", "boss", "admin=on"},
        {{"EmberdConfig", tree.configFile.string()}});
    ASSERT_EQ(marked.status, 0) << marked.output;
  }

  std::vector<std::string> extraConfig() const override {
    return {"imageOnTheFly=on", "ejectOnDone=off", "maxMBytesPerSession=100"};
  }

  /// A client at protocol level 5 logged in as `account` ("" for none).
  ProtocolClient client(const std::string& account, int protocol = 5) {
    ProtocolClient connection = connectOk();
    EXPECT_EQ(connection.command("setProtocol " + std::to_string(protocol)).final, "OK ");
    if (!account.empty()) {
      EXPECT_EQ(connection.command("login " + account + " secret").final, "OK LOGIN completed")
          << logText();
    }
    return connection;
  }

  /// `connection` opens the session `name` with one file of `megabytes` MB and asks for its
  /// burn (`burnLine`); returns the job id from the job line that comes first.
  int submitBurn(ProtocolClient& connection, const std::string& name, int megabytes,
                 const std::string& burnLine = "burnSession") {
    EXPECT_TRUE(connection.command("newSession " + name).ok()) << logText();
    EXPECT_TRUE(putFile(connection, "data/file.bin", std::string(megabytes << 20, 'x')).ok())
        << logText();
    connection.sendLine(burnLine);
    std::string line;
    EXPECT_TRUE(readUntil(connection, "HINT job ", &line)) << line << "\n" << logText();
    return line.rfind("HINT job ", 0) == 0 ? std::stoi(line.substr(9)) : 0;
  }

  /// Reads lines until one starts with `prefix` (it lands in `seen`); false when the reply or
  /// the connection ended first (the final line lands in `seen`).
  static bool readUntil(ProtocolClient& connection, const std::string& prefix,
                        std::string* seen = nullptr) {
    while (std::optional<std::string> line = connection.readLine()) {
      if (seen != nullptr) *seen = *line;
      if (line->rfind(prefix, 0) == 0) return true;
      if (line->rfind("OK", 0) == 0 || line->rfind("ERR", 0) == 0) return false;
    }
    return false;
  }

  /// Waits until the writer writes: its tool reports the first track.
  void waitUntilWriting(ProtocolClient& connection) {
    std::string seen;
    ASSERT_TRUE(readUntil(connection, "HINT Track 01:", &seen)) << seen << "\n" << logText();
  }

  std::vector<std::string> statisticsLines() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(tree.logDir / "sessions"));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) lines.push_back(line);
    }
    return lines;
  }

  bool writerTrayOpen() const {
    return readFile(tree.simDir / "drive1.state").find("tray=open") != std::string::npos;
  }

  /// The writer serves the next job at full speed: it was given back.
  void expectTheWriterServesTheNextJob() {
    test_support::setSimulatorRate(tree.simDir, 0);
    ProtocolClient next = client("bert");
    ASSERT_TRUE(next.command("newSession next").ok());
    ASSERT_TRUE(putFile(next, "small.txt", "small").ok());
    EXPECT_EQ(next.command("burnSession").final, "OK cdrecord success") << logText();
  }

  /// The job lines ("HINT job ...") of a listJobs reply.
  static std::vector<std::string> listedJobs(ProtocolClient& connection) {
    Reply reply = connection.command("listJobs");
    EXPECT_EQ(reply.final, "OK ");
    std::vector<std::string> jobs;
    for (const std::string& line : reply.lines) {
      if (line.rfind("HINT job ", 0) == 0) jobs.push_back(line);
    }
    return jobs;
  }
};

TEST_F(CancelJobTest, ARunningBurnStopsItsToolsEjectsAndGivesTheWriterBack) {
  ProtocolClient owner = client("anna");
  const int id = submitBurn(owner, "kept", 8);
  ASSERT_GT(id, 0);
  waitUntilWriting(owner);
  ASSERT_EQ(childrenNamed(daemon->pid(), "cdrecord-dummy").size(), 1u) << logText();
  // The writer, the image builder feeding it, and what they started.
  const std::vector<pid_t> tools = toolProcesses(daemon->pid());
  ASSERT_GE(tools.size(), 2u) << logText();
  ProtocolClient other = client("anna");
  EXPECT_EQ(listedJobs(other),
            std::vector<std::string>{"HINT job " + std::to_string(id) + " writing data anna"});
  EXPECT_EQ(other.command("cancelJob " + std::to_string(id)).final,
            "OK job " + std::to_string(id) + " cancelled")
      << logText();
  EXPECT_EQ(owner.readReply().final, "ERR job cancelled by anna") << logText();

  for (pid_t pid : tools) {
    EXPECT_TRUE(test_support::eventually([pid] { return gone(pid); })) << "tool " << pid;
  }
  const std::vector<std::string> statistics = statisticsLines();
  ASSERT_EQ(statistics.size(), 1u) << logText();
  EXPECT_NE(statistics[0].find("job_cancelled_by_anna"), std::string::npos) << statistics[0];
  EXPECT_TRUE(writerTrayOpen()) << readFile(tree.simDir / "drive1.state");
  EXPECT_TRUE(fs::exists(tree.spoolDir / "anna-kept" / "Emberd.info"))
      << "the session is kept as after a failed burn";
  EXPECT_TRUE(owner.command("noop").ok()) << "the connection goes on";
  EXPECT_TRUE(listedJobs(other).empty());
  EXPECT_EQ(other.command("cancelJob " + std::to_string(id)).final, "ERR No such job.");
  expectTheWriterServesTheNextJob();
}

TEST_F(CancelJobTest, AQueuedJobLeavesTheQueueAndTheRunningOneGoesOn) {
  ProtocolClient first = client("anna");
  const int running = submitBurn(first, "first", 8);
  waitUntilWriting(first);
  ProtocolClient second = client("bert");
  const int queued = submitBurn(second, "second", 1);
  ASSERT_GT(queued, running);
  std::string seen;
  ASSERT_TRUE(readUntil(second, "HINT rank ", &seen)) << seen << "\n" << logText();

  ProtocolClient bertAgain = client("bert");
  EXPECT_EQ(listedJobs(bertAgain),
            std::vector<std::string>{"HINT job " + std::to_string(queued) + " queued data bert"});
  EXPECT_EQ(bertAgain.command("cancelJob " + std::to_string(queued)).final,
            "OK job " + std::to_string(queued) + " cancelled");
  EXPECT_EQ(second.readReply().final, "ERR job cancelled by bert") << logText();

  test_support::setSimulatorRate(tree.simDir, 0);
  EXPECT_EQ(first.readReply().final, "OK cdrecord success") << logText();
  // Only the job that ran wrote a statistics line: the queued one never reached the writer.
  const std::vector<std::string> statistics = statisticsLines();
  ASSERT_EQ(statistics.size(), 1u) << logText();
  EXPECT_NE(statistics[0].find(" OK"), std::string::npos) << statistics[0];
}

TEST_F(CancelJobTest, RefusalsAndTheAdministratorsCancel) {
  ProtocolClient owner = client("anna");
  const int id = submitBurn(owner, "annas", 8);
  waitUntilWriting(owner);
  const std::string cancel = "cancelJob " + std::to_string(id);
  struct Case {
    std::string account;  // "" for a client without an account
    std::string line;
    std::string reply;
  };
  const Case refused[] = {
      {"bert", cancel, "ERR Not your job."},
      {"", cancel, "ERR Not your job."},
      {"bert", "cancelJob " + std::to_string(id + 1000), "ERR No such job."},
      {"bert", "cancelJob", "ERR missing or invalid argument"},
      {"bert", "cancelJob 0", "ERR missing or invalid argument"},
      {"bert", "cancelJob x", "ERR missing or invalid argument"},
      {"bert", "listJobs x", "ERR missing or invalid argument"},
  };
  for (const Case& c : refused) {
    ProtocolClient asking = client(c.account);
    EXPECT_EQ(asking.command(c.line).final, c.reply) << c.account << ": " << c.line;
  }
  ProtocolClient bert = client("bert");
  EXPECT_TRUE(listedJobs(bert).empty()) << "bert sees only his own jobs";

  ProtocolClient boss = client("boss");
  EXPECT_EQ(listedJobs(boss).size(), 1u) << "the administrator sees everybody's";
  EXPECT_EQ(boss.command(cancel).final, "OK job " + std::to_string(id) + " cancelled");
  EXPECT_EQ(owner.readReply().final, "ERR job cancelled by boss") << logText();
  expectTheWriterServesTheNextJob();
}

TEST_F(CancelJobTest, AJobThatHasEndedIsNoLongerThere) {
  test_support::setSimulatorRate(tree.simDir, 0);
  ProtocolClient owner = client("anna");
  const int id = submitBurn(owner, "done", 1);
  EXPECT_EQ(owner.readReply().final, "OK cdrecord success") << logText();
  EXPECT_EQ(owner.command("cancelJob " + std::to_string(id)).final, "ERR No such job.");
  ASSERT_EQ(statisticsLines().size(), 1u);
  EXPECT_NE(statisticsLines()[0].find(" OK"), std::string::npos);
}

// Whenever a cancel request comes, the job and the request agree: either it was cancelled and
// its client is told so, or it had ended (or only gave its writer back) and was written.
TEST_F(CancelJobTest, ACancelRacingTheJobsEndAgreesWithHowTheJobEnded) {
  test_support::setSimulatorRate(tree.simDir, 0);
  ProtocolClient other = client("anna");
  // How many lines such a job sends after its job line.
  ProtocolClient measuring = client("anna");
  submitBurn(measuring, "measure", 1);
  const Reply measured = measuring.readReply();
  ASSERT_EQ(measured.final, "OK cdrecord success");
  const int lines = static_cast<int>(measured.lines.size()) + 1;
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    ProtocolClient owner = client("anna");
    const int id = submitBurn(owner, "race" + std::to_string(round), 1);
    // Each round more of the job's lines before the request: from the queue to past the end.
    std::string ended;
    for (int line = 0; line < round * lines / (kRounds - 2) && ended.empty(); ++line) {
      const std::optional<std::string> read = owner.readLine();
      if (!read) break;
      if (read->rfind("OK", 0) == 0 || read->rfind("ERR", 0) == 0) ended = *read;
    }
    const Reply cancel = other.command("cancelJob " + std::to_string(id));
    if (ended.empty()) ended = owner.readReply().final;
    if (cancel.ok()) {
      EXPECT_EQ(cancel.final, "OK job " + std::to_string(id) + " cancelled");
      EXPECT_EQ(ended, "ERR job cancelled by anna") << logText();
    } else {
      EXPECT_EQ(cancel.final, "ERR No such job.");
      EXPECT_EQ(ended, "OK cdrecord success") << logText();
    }
  }
  expectTheWriterServesTheNextJob();
}

TEST_F(CancelJobTest, AnOfflineBurnIsCancelledLikeAnyOther) {
  int id = 0;
  {
    ProtocolClient owner = client("anna");
    id = submitBurn(owner, "offline", 8, "burnSession offline");
    ASSERT_GT(id, 0);
    EXPECT_EQ(owner.readReply().final, "OK burning offline") << logText();
  }  // the client leaves its job to the server
  ASSERT_TRUE(waitForLog("Server::run_cdrecord2")) << logText();

  ProtocolClient other = client("anna");
  EXPECT_EQ(other.command("cancelJob " + std::to_string(id)).final,
            "OK job " + std::to_string(id) + " cancelled");
  ASSERT_TRUE(test_support::eventually([this] { return statisticsLines().size() == 1; }))
      << logText();
  EXPECT_NE(statisticsLines()[0].find("job_cancelled_by_anna"), std::string::npos)
      << statisticsLines()[0];
  EXPECT_TRUE(test_support::eventually(
      [this] { return childrenNamed(daemon->pid(), "cdrecord-dummy").empty(); }));
  expectTheWriterServesTheNextJob();
}

// A client of today's protocol levels gets exactly the lines it got before the job ids; one at
// level 5 gets the same and the job line.
TEST_F(CancelJobTest, OnlyClientsOfTheNewerLevelSeeTheJobLine) {
  test_support::setSimulatorRate(tree.simDir, 0);
  auto burnLines = [this](int protocol) {
    ProtocolClient connection = client("anna", protocol);
    EXPECT_TRUE(connection.command("newSession level" + std::to_string(protocol)).ok());
    EXPECT_TRUE(putFile(connection, "small.txt", "small").ok());
    Reply reply = connection.command("burnSession");
    EXPECT_EQ(reply.final, "OK cdrecord success") << logText();
    return reply.lines;
  };
  const std::vector<std::string> before = burnLines(4);
  std::vector<std::string> newer = burnLines(5);
  for (const std::string& line : before) EXPECT_NE(line.rfind("HINT job", 0), 0u) << line;
  ASSERT_FALSE(newer.empty());
  EXPECT_EQ(newer[0].rfind("HINT job ", 0), 0u) << newer[0];
  newer.erase(newer.begin());
  EXPECT_EQ(newer.size(), before.size());
}

}  // namespace
}  // namespace emberd
