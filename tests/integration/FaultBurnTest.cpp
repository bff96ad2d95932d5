// Faults and load around writing, against the real daemon and the drive simulator: clients
// that vanish in the middle of a conversion or a burn, a writing tool killed while it writes,
// SIGTERM during a burn, a spool that runs out of space, and more clients than writers and
// session slots. After each fault the daemon must have given everything back: the session's
// slot and files, the writer, the queue places, and the statistics line of a failed copy.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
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
using test_support::readFile;
using test_support::Reply;

/// Logged when a connection's handler is gone, with everything it held.
constexpr const char* kConnectionEnded = "Server::~Server terminated";

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

/// Sends an upload command and exactly `data` after it, and returns the reply.
Reply upload(ProtocolClient& client, const std::string& line, const std::string& data) {
  client.sendLine(line);
  client.sendRaw(data);
  return client.readReply();
}

/// Reads lines until one starts with `prefix`; false when the reply or the connection ended
/// first.
bool readUntil(ProtocolClient& client, const std::string& prefix,
               std::string* finalLine = nullptr) {
  while (std::optional<std::string> line = client.readLine()) {
    if (line->rfind(prefix, 0) == 0) return true;
    if (line->rfind("OK", 0) == 0 || line->rfind("ERR", 0) == 0) {
      if (finalLine != nullptr) *finalLine = *line;
      return false;
    }
  }
  return false;
}

/// The stat line of process `pid` (a /proc entry), empty when the process is gone: a process
/// that ends while its entry is read makes the read fail.
std::string processStat(const std::string& pid) {
  try {
    return readFile("/proc/" + pid + "/stat");
  } catch (const std::exception&) {
    return "";
  }
}

/// The pids of the daemon's children started as `name`.
std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = processStat(pid);
    size_t close = stat.rfind(')');
    size_t open = stat.find('(');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string comm = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && comm == name && state != 'Z') found.push_back(std::stoi(pid));
  }
  return found;
}

/// Whether `pid` is gone (or only a zombie) within the tests' patience.
bool ends(pid_t pid) {
  return test_support::eventually([pid] {
    std::string stat = processStat(std::to_string(pid));
    size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat[close + 2] == 'Z');
  });
}

/// Session directories (those holding the info file) in the spool.
std::vector<std::string> sessionDirectories(const fs::path& spool) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(spool)) {
    if (fs::exists(entry.path() / "Emberd.info")) names.push_back(entry.path().filename().string());
  }
  return names;
}

/// The "sizeInKBytes" value of a session's info file.
long infoSizeInKBytes(const fs::path& sessionDir) {
  std::smatch match;
  std::string info = readFile(sessionDir / "Emberd.info");
  if (!std::regex_search(info, match, std::regex("sizeInKBytes\\s*=\\s*(\\d+)"))) return -1;
  return std::stol(match[1]);
}

/// The kilobytes of the files stored in a session directory, each rounded up as the spool
/// accounting counts them (the info file and directories not counted).
long storedKBytes(const fs::path& sessionDir) {
  long stored = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(sessionDir)) {
    if (entry.is_regular_file() && entry.path().filename() != "Emberd.info") {
      stored += static_cast<long>((entry.file_size() + 1023) / 1024);
    }
  }
  return stored;
}

/// The thread column ("T12345") of the log lines whose text matches `pattern`, in log order.
std::vector<std::string> threadsLogging(const std::string& log, const std::regex& pattern) {
  std::vector<std::string> threads;
  std::regex logLine("^\\d+ (T\\d+) L\\d (.*)$");
  for (const std::string& line : linesOf(log)) {
    std::smatch match;
    std::string text;
    if (!std::regex_match(line, match, logLine)) continue;
    text = match[2];
    if (std::regex_search(text, pattern)) threads.push_back(match[1]);
  }
  return threads;
}

/// The queue overtaken, as the log tells it: for each thread of `arrivals` (in the order they
/// came) that logged `waiting` after one that came later had logged `admitted`, a line naming
/// both. A thread waits for a place only while its place is behind the last allowed one, and
/// the places keep the order of arrival: once a later arrival is in, every earlier one is in
/// too or is let in at its next look, and waits no more.
std::vector<std::string> overtakings(const std::string& log,
                                     const std::vector<std::string>& arrivals,
                                     const std::regex& admitted, const std::regex& waiting) {
  std::map<std::string, size_t> arrival;
  for (size_t i = 0; i < arrivals.size(); ++i) arrival.emplace(arrivals[i], i);
  std::vector<std::string> found;
  std::set<std::string> in;
  std::map<std::string, std::string> overtakenBy;  // earlier arrivals not yet in: by whom
  std::regex logLine("^\\d+ (T\\d+) L\\d (.*)$");
  for (const std::string& line : linesOf(log)) {
    std::smatch match;
    if (!std::regex_match(line, match, logLine) || !arrival.count(match[1])) continue;
    const std::string thread = match[1];
    const std::string text = match[2];
    if (std::regex_search(text, admitted)) {
      in.insert(thread);
      overtakenBy.erase(thread);
      for (size_t earlier = 0; earlier < arrival[thread]; ++earlier) {
        if (!in.count(arrivals[earlier])) overtakenBy.emplace(arrivals[earlier], thread);
      }
    } else if (std::regex_search(text, waiting) && overtakenBy.count(thread)) {
      found.push_back(thread + " still waited after " + overtakenBy[thread] + " got in: " + line);
    }
  }
  return found;
}

/// A daemon over the drive simulator with `writers` writers that a disc robot feeds with
/// blank CD-Rs. Simulated writing waits `rate` MB per second (drives.conf, read by the writer
/// for every megabyte, so a test can slow a write down while it acts on it and speed it up).
class FaultBurnTest : public DaemonTest {
 protected:
  virtual int writers() const { return 1; }

  void SetUp() override {
    unsetenv("EMBERD_SIM_RATE");
    test_support::ProgramRun init = test_support::driveSimulator(
        tree.simDir, {"init", tree.simDir.string(), "--writers", std::to_string(writers()),
                      "--autoload", "cd-r"});
    ASSERT_EQ(init.status, 0) << init.output;
    DaemonTest::SetUp();
  }

  std::vector<std::string> extraConfig() const override {
    return {"imageOnTheFly=on", "ejectOnDone=on", "audioCDSupport=on", "maxMBytesPerSession=100"};
  }

  void setRate(int megabytesPerSecond) {
    test_support::setSimulatorRate(tree.simDir, megabytesPerSecond);
  }

  /// A client whose open session holds one data file of `megabytes` MB.
  ProtocolClient clientWithFiles(int megabytes) {
    ProtocolClient client = connectOk();
    EXPECT_TRUE(client.command("newSession").ok()) << logText();
    EXPECT_TRUE(putFile(client, "data/file.bin", std::string(megabytes << 20, 'x')).ok())
        << logText();
    return client;
  }

  /// Starts a slow burn and returns once the writer reports its first written megabyte. At
  /// 1 MB a second the writer is still at work for several seconds: long enough for the
  /// fault a test brings in, also on a loaded machine.
  ProtocolClient clientInTheMiddleOfABurn() {
    setRate(1);
    ProtocolClient client = clientWithFiles(8);
    client.sendLine("burnSession");
    std::string final;
    EXPECT_TRUE(readUntil(client, "HINT Track 01:", &final)) << final << "\n" << logText();
    return client;
  }

  /// A further client burns a small session on the same writer, at full speed.
  void expectTheWriterServesTheNextClient() {
    setRate(0);
    ProtocolClient next = clientWithFiles(1);
    Reply burn = next.command("burnSession");
    EXPECT_EQ(burn.final, "OK cdrecord success") << logText();
  }

  std::vector<std::string> statisticsLines() const {
    return linesOf(readFile(tree.logDir / "sessions"));
  }
};

TEST_F(FaultBurnTest, ClientDisconnectingDuringABurnFreesSessionAndWriter) {
  {
    ProtocolClient client = clientInTheMiddleOfABurn();
  }            // the client vanishes while the writer writes
  setRate(0);  // whatever the daemon still writes goes at once
  ASSERT_TRUE(waitForLog(kConnectionEnded, 30000)) << logText();
  EXPECT_TRUE(sessionDirectories(tree.spoolDir).empty());
  ASSERT_EQ(statisticsLines().size(), 1u) << logText();
  expectTheWriterServesTheNextClient();
  EXPECT_TRUE(childrenNamed(daemon->pid(), "cdrecord-dummy").empty());
}

TEST_F(FaultBurnTest, KilledWriterFailsTheJobAndFreesTheWriter) {
  ProtocolClient client = clientInTheMiddleOfABurn();
  std::vector<pid_t> writersRunning = childrenNamed(daemon->pid(), "cdrecord-dummy");
  ASSERT_EQ(writersRunning.size(), 1u) << logText();
  ASSERT_EQ(kill(writersRunning[0], SIGKILL), 0);

  Reply reply = client.readReply();
  EXPECT_TRUE(reply.err()) << reply.final << "\n" << logText();
  std::vector<std::string> statistics = statisticsLines();
  ASSERT_EQ(statistics.size(), 1u) << logText();
  EXPECT_EQ(statistics[0].find(" OK"), std::string::npos) << statistics[0];
  EXPECT_TRUE(childrenNamed(daemon->pid(), "mkisofs").empty());
  EXPECT_TRUE(client.command("noop").ok());  // the connection goes on
  expectTheWriterServesTheNextClient();
}

TEST_F(FaultBurnTest, SigtermDuringABurnEndsTheDaemonWithStatusZero) {
  ProtocolClient client = clientInTheMiddleOfABurn();
  std::vector<pid_t> writersRunning = childrenNamed(daemon->pid(), "cdrecord-dummy");
  ASSERT_EQ(writersRunning.size(), 1u) << logText();
  EXPECT_EQ(daemon->stop(SIGTERM), 0) << logText();
  EXPECT_TRUE(ends(writersRunning[0])) << "cdrecord-dummy " << writersRunning[0];
}

/// A fresh MP3 file of a few seconds, made with sox and lame.
std::string makeMp3(const fs::path& dir) {
  fs::path wav = dir / "tone.wav";
  fs::path mp3 = dir / "tone.mp3";
  std::string make = "sox -q -n -r 44100 -c 2 -b 16 " + wav.string() +
                     " synth 20 sine 440 && lame --quiet " + wav.string() + " " + mp3.string();
  EXPECT_EQ(std::system(make.c_str()), 0);
  return readFile(mp3);
}

TEST_F(FaultBurnTest, ClientDisconnectingDuringAConversionLeavesNothingBehind) {
  std::string mp3 = makeMp3(tree.root);
  ASSERT_GT(mp3.size(), 100000u);
  {
    ProtocolClient client = connectOk();
    ASSERT_TRUE(client.command("newSession").ok());
    client.sendLine("putTrack mp3 " + std::to_string(mp3.size()));
    client.sendRaw(std::string_view(mp3).substr(0, mp3.size() / 2));
    ASSERT_TRUE(waitForLog("command: <putTrack")) << logText();
  }  // gone in the middle of the track
  ASSERT_TRUE(waitForLog(kConnectionEnded)) << logText();
  EXPECT_TRUE(sessionDirectories(tree.spoolDir).empty());
  EXPECT_TRUE(test_support::eventually([this] {
    return childrenNamed(daemon->pid(), "mpg123").empty();  // the decoder is reaped
  }));
  expectTheWriterServesTheNextClient();
}

/// An account, so that named sessions outlive their connection and can be evicted.
constexpr const char* kAnnaAccount = "anna:cEF9r22zHbg:anna@example.org\n";

class SpoolSpaceTest : public FaultBurnTest {
 protected:
  void SetUp() override {
    std::ofstream(tree.configDir / "accounts") << kAnnaAccount;
    FaultBurnTest::SetUp();
  }
  std::vector<std::string> extraConfig() const override {
    return {"imageOnTheFly=on", "maxMBytesInSpoolDir=3", "maxMBytesPerSession=2",
            "maxOpenSessions=3"};
  }
};

TEST_F(SpoolSpaceTest, EvictsTheInactiveSessionThenRunsOutWithoutMiscounting) {
  const std::string piece(1600 * 1024, 'a');
  {
    ProtocolClient first = loggedIn();
    ASSERT_TRUE(first.command("newSession old").ok());
    ASSERT_TRUE(putFile(first, "a.bin", piece).ok()) << logText();
  }
  ASSERT_TRUE(waitForLog(kConnectionEnded)) << logText();
  ProtocolClient second = loggedIn();
  // The first session is closed but kept; this upload needs its space.
  ASSERT_TRUE(second.command("newSession new").ok()) << logText();
  EXPECT_TRUE(putFile(second, "b.bin", piece).ok()) << logText();
  EXPECT_TRUE(waitForLog("-old)")) << logText();
  EXPECT_EQ(sessionDirectories(tree.spoolDir), std::vector<std::string>{"anna-new"});

  // Both sessions left are open: the next upload finds nothing to evict.
  ProtocolClient third = loggedIn();
  Reply opened = third.command("newSession third");
  ASSERT_TRUE(opened.ok()) << opened.final;
  Reply full = putFile(third, "c.bin", piece);
  EXPECT_EQ(full.final, "ERR out of disk space");
  EXPECT_TRUE(third.command("noop").ok()) << "the refused bytes were consumed";
  ASSERT_TRUE(third.command("closeSession").ok());

  // The refused file left nothing behind, and what the info file counts is what lies on disk.
  EXPECT_EQ(storedKBytes(tree.spoolDir / "anna-third"), 0);
  EXPECT_EQ(infoSizeInKBytes(tree.spoolDir / "anna-third"), 0);
}

/// The file list of the ISO 9660 file system that the simulated writer wrote (ISO names, as
/// these sessions are written without Rock Ridge).
std::string discFiles(const fs::path& simDir) {
  return test_support::runProgram({"isoinfo", "-R", "-f", "-i", (simDir / "drive1.img").string()})
      .output;
}

// Out of disk space in the middle of an upload: the file that did not fit is not burnt and
// not counted.
TEST_F(SpoolSpaceTest, FileThatRanOutOfSpaceIsNeitherBurntNorCounted) {
  ProtocolClient first = loggedIn();
  ASSERT_TRUE(first.command("newSession first").ok());
  ASSERT_TRUE(putFile(first, "a.bin", std::string(1600 * 1024, 'a')).ok()) << logText();
  ProtocolClient second = loggedIn();
  ASSERT_TRUE(second.command("newSession second").ok());
  ASSERT_EQ(putFile(second, "big.bin", std::string(1600 * 1024, 'b')).final,
            "ERR out of disk space");
  ASSERT_TRUE(putFile(second, "small.txt", "small").ok()) << logText();
  ASSERT_EQ(second.command("burnSession").final, "OK cdrecord success") << logText();

  std::string files = discFiles(tree.simDir);
  EXPECT_NE(files.find("/SMALL.TXT"), std::string::npos) << files;
  EXPECT_EQ(files.find("BIG.BIN"), std::string::npos) << files;
  const fs::path session = tree.spoolDir / "anna-second";
  EXPECT_EQ(storedKBytes(session), 1);
  EXPECT_EQ(infoSizeInKBytes(session), 1);
}

class CrashTest : public FaultBurnTest {
 protected:
  void SetUp() override {
    std::ofstream(tree.configDir / "accounts") << kAnnaAccount;
    FaultBurnTest::SetUp();
  }
  /// Waits until `written` tells that the daemon has written at least `bytes` of the upload in
  /// progress (0 while it sees none).
  static bool uploadReaches(const std::function<std::uintmax_t()>& written, std::uintmax_t bytes) {
    return test_support::eventually([&] { return written() >= bytes; },
                                    std::chrono::milliseconds(10));  // polling the spool
  }
  /// The size of the named temporary of a multi-part upload in `session`.
  static std::uintmax_t namedTemporarySize(const fs::path& session) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(session / ".unfinished-upload", error);
    return error ? 0 : size;
  }
  /// The size of the largest file without a name that the daemon holds open in `directory`:
  /// an upload in one command is such a file until it is whole.
  std::uintmax_t unnamedFileSize(const fs::path& directory) const {
    std::uintmax_t largest = 0;
    std::error_code error;
    const fs::path descriptors = "/proc/" + std::to_string(daemon->pid()) + "/fd";
    for (const fs::directory_entry& entry : fs::directory_iterator(descriptors, error)) {
      const std::string target = fs::read_symlink(entry.path(), error).string();
      if (error || target.rfind(directory.string() + "/#", 0) != 0) continue;
      if (target.find(" (deleted)") == std::string::npos) continue;
      largest = std::max(largest, fs::file_size(entry.path(), error));
    }
    return largest;
  }

  /// kill -9 in the middle of an upload of big.bin that `sendHalf` starts and `written` watches:
  /// after the restart the session holds only whole files, its counters are what lies on
  /// disk, and its burn writes no part of the cut-off file.
  void killMidUploadAndBurn(const std::function<void(ProtocolClient&)>& sendHalf,
                            const std::function<std::uintmax_t()>& written) {
    const fs::path session = tree.spoolDir / "anna-disc";
    {
      ProtocolClient client = loggedIn();
      ASSERT_TRUE(client.command("newSession disc").ok()) << logText();
      ASSERT_TRUE(putFile(client, "whole.txt", "hello").ok()) << logText();
      // A file still on its way is no part of a disc.
      ASSERT_EQ(client.command("putFileStart late.txt").final, "OK file created");
      ASSERT_TRUE(upload(client, "putFileContinue 4", "late").ok());
      EXPECT_EQ(client.command("burnSession").final,
                "ERR session holds an unfinished upload: late.txt");
      ASSERT_EQ(client.command("putFileEnd 644 0").final, "OK file closed");
      sendHalf(client);
      ASSERT_TRUE(uploadReaches(written, 4000000)) << logText();
      ASSERT_EQ(daemon->stop(SIGKILL), 128 + SIGKILL);
    }
    ASSERT_TRUE(daemon->start(port)) << daemon->failure;
    ASSERT_TRUE(waitForLog("recovered session " + session.string())) << logText();
    EXPECT_EQ(infoSizeInKBytes(session), storedKBytes(session));
    EXPECT_EQ(storedKBytes(session), 2);
    EXPECT_FALSE(fs::exists(session / "track001" / "big.bin"));
    EXPECT_TRUE(waitForLog("sessionsTotal=1, sizeInKBytes = 2,")) << logText();

    ProtocolClient client = loggedIn();
    Reply opened = client.command("openSession disc");
    ASSERT_TRUE(opened.ok()) << opened.final;
    EXPECT_TRUE(opened.has("HINT files 2")) << opened.final;
    ASSERT_EQ(client.command("burnSession").final, "OK cdrecord success") << logText();

    std::string files = discFiles(tree.simDir);
    EXPECT_NE(files.find("/WHOLE.TXT"), std::string::npos) << files;
    EXPECT_NE(files.find("/LATE.TXT"), std::string::npos) << files;
    EXPECT_EQ(files.find("BIG.BIN"), std::string::npos) << files;
  }
};

// The cut-off file comes in one command: it has no name at all until it is whole.
TEST_F(CrashTest, KilledInTheMiddleOfAnUploadTheRestartedDaemonBurnsOnlyWholeFiles) {
  const fs::path track = tree.spoolDir / "anna-disc" / "track001";
  killMidUploadAndBurn(
      [](ProtocolClient& client) {
        client.sendLine("putFile big.bin 10000000 644 0");
        client.sendRaw(std::string(5000000, 'b'));
      },
      [&] { return unnamedFileSize(track); });
}

// The cut-off file comes in pieces: it lies under the named temporary, which the recovery
// removes.
TEST_F(CrashTest, KilledInTheMiddleOfAPiecewiseUploadTheRestartedDaemonBurnsOnlyWholeFiles) {
  const fs::path session = tree.spoolDir / "anna-disc";
  killMidUploadAndBurn(
      [](ProtocolClient& client) {
        ASSERT_EQ(client.command("putFileStart big.bin").final, "OK file created");
        client.sendLine("putFileContinue 10000000");
        client.sendRaw(std::string(5000000, 'b'));
      },
      [&] { return namedTemporarySize(session); });
}

class ManyClientsTest : public FaultBurnTest {
 protected:
  int writers() const override { return 2; }
  std::vector<std::string> extraConfig() const override {
    return {"imageOnTheFly=on", "ejectOnDone=on", "maxOpenSessions=3", "maxOpenConnections=10"};
  }
};

TEST_F(ManyClientsTest, EightClientsTwoWritersThreeSlotsAllServedInOrder) {
  constexpr int kClients = 8;
  std::vector<std::string> finals(kClients);
  std::vector<std::thread> threads;
  for (int n = 0; n < kClients; ++n) {
    ProtocolClient client = connectOk();
    // A word of its own per client: the log counts identical consecutive lines as repeats.
    client.sendLine("newSession c" + std::to_string(n));
    // Each asks for its session only after the one before has: arrival order is known.
    ASSERT_TRUE(waitForLog("command: <newSession c" + std::to_string(n) + ">")) << logText();
    threads.emplace_back([&finals, n, client = std::move(client)]() mutable {
      Reply opened = client.readReply();
      if (!opened.ok()) {
        finals[n] = "newSession: " + opened.final;
        return;
      }
      Reply stored = upload(client, "putFile data/f.bin 300000 644 0", std::string(300000, 'f'));
      finals[n] = stored.ok() ? client.command("burnSession").final : "putFile: " + stored.final;
      client.command("quit");
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int n = 0; n < kClients; ++n) EXPECT_EQ(finals[n], "OK cdrecord success") << "client " << n;

  // Sessions were admitted in the order the clients asked for them (the session queue's last
  // allowed place is 2, its waiting clients log their place as it moves up). Waiting clients
  // look once a second, so two that became eligible at the same moment may log their admission
  // in either order; but no client still waits for its place once a later one is in.
  std::string log = logText();
  std::vector<std::string> arrivals =
      threadsLogging(log, std::regex("command: <newSession c\\d+>"));
  const std::regex admitted("Server::waitForService \\d+ <= 2$");
  ASSERT_EQ(arrivals.size(), static_cast<size_t>(kClients)) << log;
  ASSERT_EQ(threadsLogging(log, admitted).size(), static_cast<size_t>(kClients)) << log;
  ASSERT_FALSE(threadsLogging(log, std::regex("Server::waitForService until 3 now")).empty())
      << "no client had to wait for a session\n"
      << log;
  EXPECT_EQ(overtakings(log, arrivals, admitted, std::regex("Server::waitForService until 3 now")),
            std::vector<std::string>{})
      << log;
  EXPECT_EQ(statisticsLines().size(), static_cast<size_t>(kClients));
}

}  // namespace
}  // namespace emberd
