// The daemon's start and the command protocol's framing, against the real daemon.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "support/DaemonFixture.h"
#include "support/TestFiles.h"

namespace emberd {
namespace {

using test_support::DaemonTest;
using test_support::ProtocolClient;
using test_support::readFile;
using test_support::Reply;

class ProtocolFramingTest : public DaemonTest {};

/// What one read of the connection gets once something has arrived (bounded wait).
std::string firstRead(int fd) {
  pollfd watched{fd, POLLIN, 0};
  if (poll(&watched, 1, ProtocolClient::kTimeoutMillis) != 1) return "";
  std::string bytes(1 << 16, '\0');
  ssize_t got = recv(fd, bytes.data(), bytes.size(), 0);
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

size_t lineCount(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

TEST_F(ProtocolFramingTest, GreetsWithProductHintsAndConnected) {
  Reply greeting;
  ProtocolClient client = connect(&greeting);
  ASSERT_FALSE(greeting.lines.empty()) << logText();
  EXPECT_EQ(greeting.lines[0].rfind("INFO Emberd ", 0), 0u) << greeting.lines[0];
  EXPECT_EQ(greeting.lines[1].rfind("INFO using \"", 0), 0u) << greeting.lines[1];
  EXPECT_TRUE(greeting.has("HINT DVDplusRWSupport"));
  EXPECT_TRUE(greeting.has("HINT defaultSpeed 4"));
  EXPECT_TRUE(greeting.has("HINT maxSpeed 8"));
  EXPECT_EQ(greeting.final, "OK connected") << logText();
}

// Lines written one by one would go out as small segments, the later ones held back until the
// client acknowledges the first (tens of milliseconds): a reply travels whole.
TEST_F(ProtocolFramingTest, TheWholeGreetingArrivesInOneRead) {
  ProtocolClient client(port);
  client.sendRaw("KLNX\r\n");
  std::string greeting = firstRead(client.fd());
  EXPECT_EQ(greeting.rfind("INFO Emberd ", 0), 0u) << greeting;
  EXPECT_GE(lineCount(greeting), 5u) << greeting;
  const std::string final = "\nOK connected\n";
  ASSERT_GE(greeting.size(), final.size());
  EXPECT_EQ(greeting.substr(greeting.size() - final.size()), final) << greeting;
}

TEST_F(ProtocolFramingTest, AHundredLineReplyArrivesInOneRead) {
  std::filesystem::create_directories(tree.exportDir / "many");
  for (int i = 0; i < 100; ++i) {
    std::ofstream(tree.exportDir / "many" / ("file" + std::to_string(i)));
  }
  ProtocolClient client = connectOk();
  client.sendLine("list many");
  std::string reply = firstRead(client.fd());
  EXPECT_EQ(lineCount(reply), 101u) << reply;
  EXPECT_EQ(reply.rfind("HINT file", 0), 0u) << reply;
  EXPECT_NE(reply.find("\nOK list done\n"), std::string::npos) << reply;
}

TEST_F(ProtocolFramingTest, WritesThePidFile) {
  std::ifstream file(tree.pidFile);
  int pid = 0;
  file >> pid;
  EXPECT_EQ(pid, daemon->pid());
}

TEST_F(ProtocolFramingTest, EveryCommandEndsInExactlyOneFinalLine) {
  struct Case {
    const char* line;
    const char* final;
  };
  const Case cases[] = {
      {"noop", "OK "},
      {"NOOP with any words", "OK "},
      {"", "ERR empty command"},
      {" ", "ERR unknown command"},
      {"frobnicate", "ERR unknown command"},
      {"setNothing", "ERR unknown command"},
  };
  ProtocolClient client = connectOk();
  for (const Case& c : cases) {
    Reply reply = client.command(c.line);
    EXPECT_EQ(reply.final, c.final) << "command <" << c.line << ">";
  }
  // Nothing follows a final line: the next command's reply is its own.
  EXPECT_EQ(client.command("noop").final, "OK ");
}

TEST_F(ProtocolFramingTest, PipelinedCommandsAreAnsweredInOrder) {
  ProtocolClient client = connectOk();
  client.sendRaw("noop\r\nbogus\nnoop\n");
  EXPECT_EQ(client.readReply().final, "OK ");
  EXPECT_EQ(client.readReply().final, "ERR unknown command");
  EXPECT_EQ(client.readReply().final, "OK ");
}

// A client may send its command lines with the request line: whatever arrives with it, and
// wherever the bytes are split on the way, every line is answered, in order.
TEST_F(ProtocolFramingTest, CommandsSentWithTheRequestLineAreAnsweredInOrderAtEverySplit) {
  std::string bytes = "KLNX\r\n";
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) {
    const bool empty = i % 3 == 2;  // an empty line has an answer of its own
    bytes += empty ? "\r\n" : "noop " + std::to_string(i) + "\r\n";
    expected.push_back(empty ? "ERR empty command" : "OK ");
  }
  bytes += "quit\r\n";
  expected.push_back("OK ");
  for (size_t split = 1; split < bytes.size(); ++split) {
    ProtocolClient client(port);
    int on = 1;  // each part goes out as a segment of its own
    setsockopt(client.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    client.sendRaw(bytes.substr(0, split));
    client.sendRaw(bytes.substr(split));
    Reply greeting = client.readReply();
    ASSERT_EQ(greeting.final, "OK connected") << "split at " << split;
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(client.readReply().final, expected[i]) << "split at " << split << ", reply " << i;
    }
    EXPECT_TRUE(client.closedByServer()) << "split at " << split;
  }
}

// The replies of uploads sent without waiting go out together, in order; none of them waits
// for input that the client has not sent: not while the next command line, nor while an
// upload's data, is still on its way.
TEST_F(ProtocolFramingTest, RepliesOfPipelinedUploadsArriveInOrderWithoutWaitingForMore) {
  ProtocolClient client = connectOk();
  ASSERT_EQ(client.command("newSession").final, "OK ");
  std::string batch;
  for (int i = 0; i < 200; ++i) batch += "putFile d/f" + std::to_string(i) + " 3 644 0\nabc";
  batch += "putFile ../x 3 644 0\nabc";
  batch += "mkdir e 755 0\nputFile e/g 3 644 0\nab";  // the data of e/g is not complete
  client.sendRaw(batch);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(client.readReply().final, "OK file stored") << i;
  EXPECT_EQ(client.readReply().final, "ERR file name contains /../");
  EXPECT_EQ(client.readReply().final, "OK directory created");

  client.sendRaw("c");
  client.sendRaw("noop\nputFile e/h 1 6");  // the command line after noop is not complete
  EXPECT_EQ(client.readReply().final, "OK file stored");
  EXPECT_EQ(client.readReply().final, "OK ");
  client.sendRaw("44 0\nxputFile e/i 1 644 0\ny");
  EXPECT_EQ(client.readReply().final, "OK file stored");
  EXPECT_EQ(client.readReply().final, "OK file stored");
  std::vector<std::filesystem::path> sessions;
  for (const auto& entry : std::filesystem::directory_iterator(tree.spoolDir)) {
    if (entry.is_directory()) sessions.push_back(entry.path());
  }
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(readFile(sessions[0] / "track001/d/f199"), "abc");
  EXPECT_EQ(readFile(sessions[0] / "track001/e/g"), "abc");
  EXPECT_EQ(readFile(sessions[0] / "track001/e/i"), "y");
}

TEST_F(ProtocolFramingTest, QuitAnswersAndCloses) {
  ProtocolClient client = connectOk();
  EXPECT_EQ(client.command("quit").final, "OK ");
  EXPECT_TRUE(client.closedByServer());
  EXPECT_TRUE(waitForLog("connection terminated by client"));
}

TEST_F(ProtocolFramingTest, ControlCharacterEndsTheConnection) {
  ProtocolClient client = connectOk();
  EXPECT_EQ(client.command("noop\tx").final, "ERR command contains control-characters");
  EXPECT_TRUE(client.closedByServer());
}

TEST_F(ProtocolFramingTest, LongLineIsReadAsTwoCommands) {
  ProtocolClient client = connectOk();
  std::string line = "noop " + std::string(1500, 'x');
  client.sendLine(line);
  EXPECT_EQ(client.readReply().final, "OK ");                  // the first 1023 characters
  EXPECT_EQ(client.readReply().final, "ERR unknown command");  // the rest
}

TEST_F(ProtocolFramingTest, OtherRequestThanKlnxIsClosedWithoutCommandProtocol) {
  ProtocolClient client(port);
  client.sendRaw("BREW / HTTP/1.0\r\n\r\n");
  auto first = client.readLine();
  EXPECT_TRUE(!first || first->rfind("OK ", 0) != 0);
  EXPECT_TRUE(client.closedByServer());
}

/// The dump of an unknown command line: the whole 1024-byte command buffer.
std::string onlyDump(const std::filesystem::path& logDir) {
  std::filesystem::path dir = logDir / "lineStr";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream file(entry.path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  return "";
}

TEST_F(ProtocolFramingTest, UnknownCommandIsDumpedWithoutEarlierLines) {
  ProtocolClient client = connectOk();
  // A long earlier line must leave nothing behind in the buffer that is dumped.
  client.command("noop " + std::string(600, 's'));
  EXPECT_EQ(client.command("zap x").final, "ERR unknown command");
  std::string dump = onlyDump(tree.logDir);
  ASSERT_EQ(dump.size(), 1024u);
  EXPECT_EQ(dump.substr(0, 6), std::string("zap x\0", 6));
  EXPECT_EQ(dump.find('s'), std::string::npos) << "left-over text of an earlier line";
}

TEST_F(ProtocolFramingTest, EachUnknownCommandIsDumpedToAFileOfItsOwn) {
  ProtocolClient client = connectOk();
  EXPECT_EQ(client.command("zap").final, "ERR unknown command");
  EXPECT_EQ(client.command("zip").final, "ERR unknown command");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(tree.logDir / "lineStr")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // "pid" + the connection thread's id (at least four digits) + a process-wide counter.
  const std::regex pattern("pid([0-9]{4,})\\.(00[01])");
  ASSERT_EQ(names.size(), 2u);
  std::smatch first, second;
  ASSERT_TRUE(std::regex_match(names[0], first, pattern)) << names[0];
  ASSERT_TRUE(std::regex_match(names[1], second, pattern)) << names[1];
  EXPECT_EQ(first[1], second[1]) << "both from the same connection thread";
  EXPECT_EQ(first[2], "000");
  EXPECT_EQ(second[2], "001");
}

TEST_F(ProtocolFramingTest, ErrorMessageHoldingFormatCharactersReachesTheClientUnchanged) {
  ProtocolClient client = connectOk();
  ASSERT_EQ(client.command("newSession").final, "OK ");
  EXPECT_EQ(client.command("linkFile %s%d%n%% x").final,
            "ERR File %s%d%n%% does not exist on the server");
}

TEST_F(ProtocolFramingTest, ClearPasswordNeverReachesLogOrDump) {
  ProtocolClient client = connectOk();
  client.command("login someone Secret42Word");
  client.command("zap");  // an unknown command dumps the buffer
  EXPECT_EQ(logText().find("Secret42Word"), std::string::npos);
  EXPECT_NE(logText().find("command: <login someone "), std::string::npos);
  EXPECT_EQ(onlyDump(tree.logDir).find("Secret42Word"), std::string::npos);
}

TEST_F(ProtocolFramingTest, RestOfAnOverlongLoginIsDroppedNotExecuted) {
  ProtocolClient client = connectOk();
  // Past the buffer's 1023 characters the line goes on, twice as long again, with a tail that
  // would be read as a command of its own.
  const std::string tail = std::string(1100, 'p') + " Tail42Secret";
  client.sendLine("login someone " + std::string(1010, 'p') + tail);
  EXPECT_EQ(client.readReply().final, "OK LOGIN completed");
  EXPECT_EQ(client.command("noop").final, "OK ") << "the rest was answered as a command";
  EXPECT_EQ(client.command("zap").final, "ERR unknown command");
  EXPECT_EQ(logText().find("Tail42Secret"), std::string::npos);
  EXPECT_EQ(onlyDump(tree.logDir).find("Tail42Secret"), std::string::npos);
}

TEST_F(ProtocolFramingTest, SigtermEndsTheDaemonWithStatusZero) {
  ASSERT_TRUE(waitForLog("waiting for request..."));  // the handlers are installed by then
  EXPECT_EQ(daemon->stop(SIGTERM), 0);
  EXPECT_NE(logText().find("sigTermHandler: preparing for termination"), std::string::npos);
}

TEST_F(ProtocolFramingTest, SighupReopensTheLogAndKeepsServing) {
  ASSERT_TRUE(waitForLog("waiting for request..."));
  kill(daemon->pid(), SIGHUP);
  EXPECT_TRUE(waitForLog("sigHupHandler: reopening the log file"));
  ProtocolClient client = connectOk();
  EXPECT_EQ(client.command("noop").final, "OK ");
}

}  // namespace
}  // namespace emberd
