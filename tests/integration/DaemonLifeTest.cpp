// The running daemon's log file across SIGHUP, and the descriptors its tools inherit.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/DaemonFixture.h"
#include "support/DriveSimulator.h"
#include "support/Polling.h"
#include "support/TestFiles.h"

namespace emberd {
namespace {

namespace fs = std::filesystem;
using test_support::DaemonProcess;
using test_support::DaemonTree;
using test_support::ProtocolClient;
using test_support::readFile;
using test_support::Reply;

/// Waits (bounded) until the file at `path` contains `text`.
bool waitForText(const fs::path& path, const std::string& text) {
  return test_support::eventually([&] { return readFile(path).find(text) != std::string::npos; });
}

TEST(DaemonLogFileTest, SighupAfterTheLogWasMovedWritesToANewFileOfTheSameName) {
  DaemonTree tree;
  int port = test_support::freePort();
  tree.writeConfig(port, {});
  DaemonProcess daemon(tree);
  ASSERT_TRUE(daemon.start(port, {"--fg"})) << daemon.failure << readFile(tree.output);
  const fs::path log = tree.logDir / "log";
  const fs::path moved = tree.logDir / "log.1";
  ASSERT_TRUE(waitForText(log, "waiting for request...")) << readFile(log);

  fs::rename(log, moved);
  kill(daemon.pid(), SIGHUP);
  ASSERT_TRUE(waitForText(moved, "sigHupHandler: reopening the log file")) << readFile(moved);
  ProtocolClient client(port);
  EXPECT_EQ(client.startProtocol().final, "OK connected");
  EXPECT_EQ(client.command("noop").final, "OK ");

  EXPECT_TRUE(waitForText(log, "command: <noop>")) << "new file:\n" << readFile(log);
  EXPECT_EQ(readFile(moved).find("command: <noop>"), std::string::npos)
      << "the moved file gets nothing after the reopen";
  EXPECT_EQ(readFile(tree.output).find("command: <noop>"), std::string::npos)
      << "without --stdout nothing is logged on standard output";
}

// ---- Descriptors of the tools -----------------------------------------------------------------

/// Descriptors that this test program itself passes on to its children (and so to the
/// daemon's tools): the daemon cannot be blamed for them.
std::set<int> inheritedFromTheTestRunner() {
  std::set<int> found;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = atoi(entry->d_name);
    if (fd == dirfd(dir)) continue;
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) found.insert(fd);
  }
  closedir(dir);
  return found;
}

/// The daemon's writing tool replaced by a stand-in that records the descriptors it inherited
/// ("ls -l" of its /proc/self/fd, one block per run) and then runs the simulated tool.
class ToolDescriptorTest : public test_support::DaemonTest {
 protected:
  void SetUp() override {
    fs::path dir = tree.root / "stand-in";
    fs::create_directories(dir);
    listing = tree.root / "descriptors.txt";
    // With simulation on the daemon runs cdrecordPath + "-dummy".
    fs::path tool = dir / "cdrecord-dummy";
    std::ofstream(tool) << "#!/bin/sh\n"
                        << "ls -l /proc/self/fd >> " << listing.string() << "\n"
                        << "echo end >> " << listing.string() << "\n"
                        << "exec " << EMBERD_BIN_DIR << "/cdrecord-dummy \"$@\"\n";
    fs::permissions(tool, fs::perms::owner_all);
    standIn = (dir / "cdrecord").string();
    DaemonTest::SetUp();
  }
  std::vector<std::string> extraConfig() const override {
    return {"cdrecordPath=" + standIn, "waitForCD=1", "ejectOnReservation=off"};
  }

  /// Every descriptor of every recorded run that is neither 0, 1, 2, one the test runner
  /// passed on, nor the directory "ls" reads; with its link target.
  std::vector<std::string> leakedDescriptors(int& runs) const {
    const std::set<int> allowed = inheritedFromTheTestRunner();
    std::vector<std::string> leaked;
    std::istringstream lines(readFile(listing));
    runs = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line == "end") ++runs;
      size_t arrow = line.find(" -> ");
      if (arrow == std::string::npos) continue;
      std::string target = line.substr(arrow + 4);
      size_t nameStart = line.rfind(' ', arrow - 1) + 1;
      int fd = std::stoi(line.substr(nameStart, arrow - nameStart));
      bool ownDirectory = target.rfind("/proc/", 0) == 0 && target.size() > 3 &&
                          target.compare(target.size() - 3, 3, "/fd") == 0;
      if (fd > 2 && !allowed.count(fd) && !ownDirectory) leaked.push_back(line);
    }
    return leaked;
  }

  fs::path listing;
  std::string standIn;
};

TEST_F(ToolDescriptorTest, ToolsInheritOnlyTheStandardDescriptors) {
  // The start-up checks ran the tool while the listening socket was open.
  ASSERT_TRUE(waitForLog("waiting for request...")) << logText();
  int runsAtStart = 0;
  EXPECT_TRUE(leakedDescriptors(runsAtStart).empty());
  ASSERT_GT(runsAtStart, 0) << "the stand-in did not run:\n" << logText();

  // A job with connections open: another client idle, this one with an upload open and
  // blanking a CD-RW.
  ASSERT_TRUE(test_support::insertDisc(tree.simDir, "drive1", "cd-rw"));
  ProtocolClient idle = connectOk();
  ProtocolClient client = connectOk();
  ASSERT_EQ(client.command("newSession").final, "OK ");
  ASSERT_EQ(client.command("putFileStart open-upload.txt").final, "OK file created");
  EXPECT_EQ(client.command("blank fast").final, "OK cdrecord success") << logText();

  int runs = 0;
  std::vector<std::string> leaked = leakedDescriptors(runs);
  EXPECT_GT(runs, runsAtStart) << "the job ran the tool";
  for (const std::string& line : leaked) ADD_FAILURE() << "inherited: " << line;
}

// ---- A full descriptor table ----------------------------------------------------------------

class AcceptFailureTest : public test_support::DaemonTest {};

TEST_F(AcceptFailureTest, FullDescriptorTableDoesNotEndTheDaemon) {
  ASSERT_TRUE(waitForLog("waiting for request...")) << logText();
  int open = 0;
  for ([[maybe_unused]] const auto& entry :
       fs::directory_iterator("/proc/" + std::to_string(daemon->pid()) + "/fd")) {
    ++open;
  }
  rlimit original{};
  ASSERT_EQ(prlimit(daemon->pid(), RLIMIT_NOFILE, nullptr, &original), 0);
  rlimit tight = original;
  tight.rlim_cur = static_cast<rlim_t>(open + 2);
  ASSERT_EQ(prlimit(daemon->pid(), RLIMIT_NOFILE, &tight, nullptr), 0);
  {
    // Silent clients hold their descriptors in the daemon for the wait before the greeting.
    std::vector<std::unique_ptr<ProtocolClient>> idle;
    for (int i = 0; i < 5; ++i) idle.push_back(std::make_unique<ProtocolClient>(port));
    EXPECT_TRUE(waitForLog("Exception: accept() failed on port " + std::to_string(port)))
        << logText();
  }
  ASSERT_EQ(prlimit(daemon->pid(), RLIMIT_NOFILE, &original, nullptr), 0);
  ProtocolClient client = connectOk();
  EXPECT_EQ(client.command("noop").final, "OK ");
  EXPECT_TRUE(daemon->running());
}

// ---- Where a SIGTERM to the process lands -------------------------------------------------

/// The threads of `pid` that would take a SIGTERM sent to the process (not blocking it).
std::vector<std::string> threadsTakingSigterm(pid_t pid) {
  std::vector<std::string> takers;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : fs::directory_iterator(tasks)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:", 0) != 0) continue;
      const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
      if ((blocked & (1ull << (SIGTERM - 1))) == 0) takers.push_back(task.path().filename());
    }
  }
  return takers;
}

/// As threadsTakingSigterm, once any thread takes it: the main thread takes it only after it has
/// started the client port's loops, and these may serve clients already.
std::vector<std::string> threadsTakingSigtermOnceTaken(pid_t pid) {
  std::vector<std::string> takers;
  test_support::eventually([&] {
    takers = threadsTakingSigterm(pid);
    return !takers.empty();
  });
  return takers;
}

class TerminationTest : public test_support::DaemonTest {};

// Only the main thread ends the daemon the orderly way; a connection thread taking the signal
// would end it at once without the termination line.
TEST_F(TerminationTest, OnlyTheMainThreadTakesASigtermSentToTheProcess) {
  ProtocolClient first = connectOk();
  ProtocolClient second = connectOk();
  EXPECT_EQ(first.command("noop").final, "OK ");
  EXPECT_EQ(threadsTakingSigtermOnceTaken(daemon->pid()),
            std::vector<std::string>{std::to_string(daemon->pid())});
  EXPECT_EQ(daemon->stop(SIGTERM), 0);
  EXPECT_TRUE(waitForLog("sigTermHandler: preparing for termination")) << logText();
}

// The service manager hears READY=1 once the daemon serves, and STOPPING=1 from the SIGTERM
// handler, which sends it to the address read at start.
TEST(ServiceManagerNoticeTest, ReadyAtStartAndStoppingFromTheSigtermHandler) {
  DaemonTree tree;
  const int port = test_support::freePort();
  tree.writeConfig(port, {});
  const std::string address = (tree.root / "notify").string();
  const int manager = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un name{};
  name.sun_family = AF_UNIX;
  ASSERT_LT(address.size(), sizeof name.sun_path);
  memcpy(name.sun_path, address.c_str(), address.size());
  ASSERT_EQ(bind(manager, reinterpret_cast<sockaddr*>(&name), sizeof name), 0);
  std::string heard;
  auto hears = [&](const std::string& notice) {
    return test_support::eventually([&] {
      char buffer[256];
      ssize_t n;
      while ((n = recv(manager, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
        heard.append(buffer, static_cast<size_t>(n)).append("\n");
      }
      return heard.find(notice) != std::string::npos;
    });
  };
  setenv("NOTIFY_SOCKET", address.c_str(), 1);
  DaemonProcess daemon(tree);
  const bool started = daemon.start(port);
  unsetenv("NOTIFY_SOCKET");
  ASSERT_TRUE(started) << daemon.failure;
  EXPECT_TRUE(hears("READY=1")) << heard;
  EXPECT_EQ(daemon.stop(SIGTERM), 0);
  EXPECT_TRUE(hears("STOPPING=1")) << heard;
  close(manager);
}

// ---- Signal lines among counted repeats -----------------------------------------------------

class QuietLogTest : public test_support::DaemonTest {
 protected:
  std::vector<std::string> extraConfig() const override { return {"logLevel=1"}; }
};

/// The lines of `text` from the last one that contains `marker` on.
std::vector<std::string> linesFromLast(const std::string& text, const std::string& marker) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(marker) != std::string::npos) lines.clear();
    lines.push_back(line);
  }
  return lines;
}

TEST_F(QuietLogTest, SigtermLineComesAfterTheCountOfTheRepeatsBeforeIt) {
  // The fixture's probe of the port, a connection closed without a word, is logged in its own
  // time; it must not come between the repeats.
  ASSERT_TRUE(waitForLog("Exception: method expected")) << logText();
  ProtocolClient client = connectOk();
  EXPECT_EQ(client.command("zap").final, "ERR unknown command");
  EXPECT_EQ(client.command("zap").final, "ERR unknown command");
  // One thread serves the connection: this answer comes after the second error was logged.
  EXPECT_EQ(client.command("noop").final, "OK ");
  EXPECT_EQ(daemon->stop(SIGTERM), 0);
  std::vector<std::string> tail = linesFromLast(logText(), "exception: unknown command");
  ASSERT_EQ(tail.size(), 3u) << logText();
  EXPECT_NE(tail[0].find(" L1 exception: unknown command"), std::string::npos) << tail[0];
  EXPECT_EQ(tail[1], "repeated 1 times");
  EXPECT_NE(tail[2].find(" L1 sigTermHandler: preparing for termination"), std::string::npos)
      << tail[2];
}

}  // namespace
}  // namespace emberd
