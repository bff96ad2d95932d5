// The client's protocol handling against a fake server: greeting, login, the burn road with
// uploads and progress, refusals, failures, offline jobs and cancelling with Ctrl-C.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "ClientError.h"
#include "FakeServer.h"
#include "Interrupt.h"
#include "ServerSession.h"
#include "Subcommands.h"
#include "Uploader.h"

namespace emberd::ember {
namespace {

using test_support::FakeClientLink;
using test_support::FakeServer;

// Returns the blank-separated word at zero-based `index`: word("putFile a.txt 5", 2) is "5". A
// line with too few words gives an empty string, and two blanks in a row enclose an empty word.
// For the last word the search for the next blank yields npos, and substr trims the resulting huge
// count to the rest of the line.
std::string word(const std::string& line, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) {
    start = line.find(' ', start);
    if (start == std::string::npos) return {};
    ++start;
  }
  return line.substr(start, line.find(' ', start) - start);
}

/// A server that accepts everything: it stores uploads and runs a burn with the given lines.
struct RecordingServer {
  std::map<std::string, std::string> files;  // name as sent -> content
  std::string burnLines =
      "HINT writer reserved\nHINT CD detected\nHINT making image\nHINT percentDone 50.0\n"
      "HINT image ready\nHINT cdrecord started\nHINT Track 01: 1 of 2\nHINT fixating\n"
      "OK cdrecord success\n";
  std::string uploadRefusal;  // when set, putFile answers ERR with it

  // The handler captures `this`, so the recorder must outlive the FakeServer that calls it, which
  // holds when it is declared first. The fields are read at each command, not when the handler is
  // made.
  FakeServer::Handler handler() {
    return [this](const std::string& line, FakeClientLink& link) {
      const std::string command = word(line, 0);
      if (command == "putFile") {
        // The file's bytes follow the command line, their number in word 2. They are read even
        // when the file is then refused, because bytes left in the stream would be taken for the
        // next command.
        const std::string data = link.readBytes(std::stoul(word(line, 2)));
        if (!uploadRefusal.empty()) return link.send("ERR " + uploadRefusal + "\n");
        files[word(line, 1)] = data;
        return link.send("OK file stored\n");
      }
      if (command == "putTrack") {
        // Appends where putFile overwrites, so two tracks of one type would join under one key.
        // The prefix keeps track types apart from file names in the same map.
        files["track:" + word(line, 1)] += link.readBytes(std::stoul(word(line, 2)));
        return link.send("OK file stored\n");
      }
      if (command == "burnSession" || command == "blank" || command == "burnCopy")
        return link.send(burnLines);
      link.send("OK \n");
    };
  }
};

// A directory under /tmp that lives as long as the object. Paths are given relative to it, and the
// destructor removes it with its contents.
class TemporaryTree {
 public:
  TemporaryTree() {
    char pattern[] = "/tmp/ember-test-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array. The path
    // copies the name before that array goes out of scope.
    root_ = ::mkdtemp(pattern);
  }
  ~TemporaryTree() { std::filesystem::remove_all(root_); }
  std::string file(const std::string& relative, const std::string& content) {
    const std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary: it is flushed and closed when this statement ends, so the content
    // is on disk before the path is handed to a client.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  std::string dir(const std::string& relative) {
    std::filesystem::create_directories(root_ / relative);
    return (root_ / relative).string();
  }

 private:
  std::filesystem::path root_;
};

// The job options and the session kind keep their defaults; a test sets them on the returned
// value.
Invocation burnInvocation(int port, std::vector<std::string> paths) {
  Invocation invocation;
  invocation.subcommand = "burn";
  invocation.server.host = "127.0.0.1";
  invocation.server.port = port;
  invocation.operands = std::move(paths);
  return invocation;
}

// Turns only a ClientError into its status; another exception passes through and fails the test.
// What the action returns is dropped, so tests that check runBurn's own result call it directly.
ExitStatus statusOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ClientError& error) {
    return error.status();
  }
  return ExitStatus::success;
}

TEST(Protocol, ReadsTheGreetingAndIdentifiesAnonymously) {
  RecordingServer recorder;
  FakeServer server(FakeServer::standardGreeting(), recorder.handler());
  ServerSettings settings;
  settings.host = "127.0.0.1";
  settings.port = server.port();
  ServerSession session(settings, ServerSession::Identity::anonymousAllowed);
  const ServerInfo& info = session.info();
  EXPECT_EQ(info.product, "Emberd");
  EXPECT_EQ(info.version, "0.1");
  EXPECT_EQ(info.writer, "SIM CD-RW 1.0");
  EXPECT_EQ(info.maxCopies, 3);
  EXPECT_EQ(info.maxSpeed, 8);
  EXPECT_TRUE(info.has("audioCDSupport") && info.has("verify"));
  EXPECT_FALSE(info.has("overburnSupport"));
  EXPECT_EQ(info.greeting, std::vector<std::string>{"Welcome to the test server"});
  session.quit();
  // Commands are logged in the order they arrived, so the fixed indices below also check the order
  // of the opening exchange.
  const auto lines = server.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "setProtocol 5");
  EXPECT_EQ(word(lines[1], 0), "system");
  EXPECT_EQ(word(lines[2], 0) + " " + word(lines[2], 1), "user noID");
  EXPECT_FALSE(session.loggedIn());
}

TEST(Protocol, LogsInWithTheEscapedPassword) {
  FakeServer server(
      FakeServer::standardGreeting(), [](const std::string& line, FakeClientLink& link) {
        // The comparison is with the text as sent. An unescaped "p w" would split at its blank and
        // leave "p" as word 2, which is refused. Commands other than login get OK.
        link.send(word(line, 0) == "login" && word(line, 2) != "p%20w" ? "ERR Invalid password.\n"
                                                                       : "OK \n");
      });
  ServerSettings settings;
  settings.host = "127.0.0.1";
  settings.port = server.port();
  settings.user = "ann";
  settings.password = "p w";
  ServerSession session(settings, ServerSession::Identity::accountRequired);
  EXPECT_TRUE(session.loggedIn());
  EXPECT_EQ(server.lines().back(), "login ann p%20w");

  settings.password = "wrong";
  // Opens a second connection to the same server while the first session still exists; "wrong" is
  // not the expected word, so the login gets the ERR.
  EXPECT_EQ(statusOf([&] { ServerSession(settings, ServerSession::Identity::accountRequired); }),
            ExitStatus::refused);
}

TEST(Protocol, RefusesEarlyWhatTheServerDoesNotOffer) {
  // Unlike the standard greeting in its effect, this one leaves the anonymous client refused
  // before it asks for a session, though it ends in OK.
  const std::string closedGreeting =
      "INFO Emberd 0.1\nINFO using \"W\"\nHINT defaultSpeed 4\nHINT maxSpeed 8\nOK connected\n";
  RecordingServer recorder;
  FakeServer closed(closedGreeting, recorder.handler());
  TemporaryTree tree;
  const std::string file = tree.file("a.txt", "x");
  EXPECT_EQ(statusOf([&] { runBurn(burnInvocation(closed.port(), {file})); }), ExitStatus::refused);
  for (const auto& line : closed.lines())
    EXPECT_NE(word(line, 0), "newSession") << "anonymous use is off";

  FakeServer open(FakeServer::standardGreeting(), recorder.handler());
  Invocation tooMany = burnInvocation(open.port(), {file});
  // One more than the 3 copies the standard greeting allows.
  tooMany.job.copies = 4;
  EXPECT_EQ(statusOf([&] { runBurn(tooMany); }), ExitStatus::refused);

  // Here the greeting itself ends in ERR instead of OK, so the client is refused before it has
  // sent a job.
  FakeServer refusing("INFO Emberd 0.1\nERR 10 users (the maximum) are already connected\n",
                      recorder.handler());
  EXPECT_EQ(statusOf([&] { runBurn(burnInvocation(refusing.port(), {file})); }),
            ExitStatus::refused);
}

TEST(Protocol, BurnsADirectoryTreeWithItsOptions) {
  RecordingServer recorder;
  FakeServer server(FakeServer::standardGreeting(), recorder.handler());
  TemporaryTree tree;
  tree.file("My Photos/summer/beach.jpg", std::string(100000, 'b'));
  tree.file("My Photos/notes.txt", "hello");
  tree.dir("My Photos/empty");
  Invocation invocation = burnInvocation(server.port(), {tree.dir("My Photos")});
  invocation.job.volumeId = "My Disc";
  invocation.job.speed = 4;
  ASSERT_EQ(runBurn(invocation), 0);

  const auto lines = server.lines();
  std::vector<std::string> commands;
  for (const auto& line : lines) commands.push_back(word(line, 0));
  // Index of the first occurrence. A command that was not sent gets the length of the list and so
  // compares as later than those that were.
  const auto position = [&](const std::string& command) {
    return std::find(commands.begin(), commands.end(), command) - commands.begin();
  };
  EXPECT_LT(position("newSession"), position("setJoliet"));
  EXPECT_LT(position("setCloseCD"), position("putFile"));
  EXPECT_LT(position("putFile"), position("burnSession"));
  EXPECT_EQ(commands.back(), "quit");
  // The volume name is escaped twice: "My Disc" becomes "My%20Disc", then the percent sign itself
  // becomes %25, giving "My%2520Disc". File names below are escaped once.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "setVolumeID My%2520Disc"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "setSpeed 4"), lines.end());
  // An empty directory has no file whose path could name it, so it needs a mkdir of its own. Only
  // the start of the line is compared; what follows the 7 is left open.
  EXPECT_NE(std::find_if(
                lines.begin(), lines.end(),
                [](const std::string& l) { return l.rfind("mkdir My%20Photos/empty 7", 0) == 0; }),
            lines.end());
  EXPECT_EQ(recorder.files["My%20Photos/notes.txt"], "hello");
  EXPECT_EQ(recorder.files["My%20Photos/summer/beach.jpg"], std::string(100000, 'b'));
}

TEST(Protocol, UploadsMoreFilesThanRepliesMayBeOutstandingAndFilesLargerThanABatch) {
  // Files of many sizes, some across the end of a batch, one larger than a batch, and more
  // of them than the replies the client awaits at most.
  RecordingServer recorder;
  FakeServer server(FakeServer::standardGreeting(), recorder.handler());
  TemporaryTree tree;
  std::map<std::string, std::string> expected;
  const int files = static_cast<int>(Uploader::maxOutstanding) + 300;
  for (int n = 0; n < files; ++n) {
    // Counting from 10000 keeps the names equally long. They hold nothing that needs an escape, so
    // the names on disk and the names as sent are the same keys.
    const std::string name = "f" + std::to_string(10000 + n);
    // Sizes run from 0 to below 3000: file 0 is empty, file 1 has 37 bytes, file 81 has 2997 and
    // file 82 has 34. The letter changes from file to file, so bytes credited to a neighbour show
    // up as a difference.
    const std::string content(static_cast<std::size_t>(n * 37 % 3000),
                              static_cast<char>('a' + n % 26));
    tree.file("many/" + name, content);
    expected["many/" + name] = content;
  }
  const std::string large(Uploader::batchBytes + 12345, 'L');
  tree.file("many/large", large);
  expected["many/large"] = large;
  ASSERT_EQ(runBurn(burnInvocation(server.port(), {tree.dir("many")})), 0);
  // Comparing the whole maps also catches a file too many or a wrong name, not just wrong content.
  EXPECT_EQ(recorder.files, expected);
}

TEST(Protocol, SendsAnImageAndAudioFilesAsTracks) {
  RecordingServer recorder;
  FakeServer server(FakeServer::standardGreeting(), recorder.handler());
  TemporaryTree tree;
  // A single image goes out as a track whose type is the extension in lower case, "ISO" becoming
  // "iso".
  ASSERT_EQ(runBurn(burnInvocation(server.port(), {tree.file("disc.ISO", "image-bytes")})), 0);
  EXPECT_EQ(recorder.files["track:iso"], "image-bytes");

  Invocation audio =
      burnInvocation(server.port(), {tree.file("b.mp3", "mp3"), tree.file("a.wav", "wav")});
  audio.kind = SessionKind::audio;
  ASSERT_EQ(runBurn(audio), 0);
  EXPECT_EQ(recorder.files["track:mp3"], "mp3");
  EXPECT_EQ(recorder.files["track:wav"], "wav");
}

TEST(Protocol, UploadRefusalStopsBeforeTheBurn) {
  RecordingServer recorder;
  recorder.uploadRefusal = "session to big";
  FakeServer server(FakeServer::standardGreeting(), recorder.handler());
  TemporaryTree tree;
  EXPECT_EQ(
      statusOf([&] { runBurn(burnInvocation(server.port(), {tree.file("big.bin", "12345")})); }),
      ExitStatus::refused);
  // The refusal must end the job: a burn after it would write a disc that lacks the file.
  for (const auto& line : server.lines()) EXPECT_NE(word(line, 0), "burnSession");
}

TEST(Protocol, PipelinedUploadReportsTheFailingFileAndClaimsNothingAfterIt) {
  // The server holds every reply back until it has all the files, which a client waiting
  // for each reply would never send; then it refuses the eleventh and accepts the rest.
  constexpr int kFiles = 20;
  // Zero-based, hence the eleventh file.
  constexpr int kRefused = 10;
  std::vector<std::string> heldReplies;
  std::vector<std::string> fileNames;
  FakeServer server(FakeServer::standardGreeting(),
                    [&](const std::string& line, FakeClientLink& link) {
                      if (word(line, 0) != "putFile") return link.send("OK \n");
                      link.readBytes(std::stoul(word(line, 2)));
                      // Must come before the push_back below: the size is then the number of files
                      // already seen, which is this file's index.
                      const bool refused = static_cast<int>(fileNames.size()) == kRefused;
                      fileNames.push_back(word(line, 1));
                      heldReplies.push_back(refused ? "ERR session to big\n" : "OK file stored\n");
                      if (static_cast<int>(fileNames.size()) < kFiles) return;
                      std::string all;
                      // The replies go out in the order of the requests, which is all that ties a
                      // reply to its file.
                      for (const auto& reply : heldReplies) all += reply;
                      link.send(all);
                    });
  TemporaryTree tree;
  for (int n = 0; n < kFiles; ++n) {
    tree.file("d/f" + std::to_string(100 + n), std::string(1000, 'x'));
  }
  std::ostringstream output;
  // Captures the progress lines. The old buffer has to go back before `output` is destroyed, or
  // std::cout would keep a pointer to a dead buffer.
  std::streambuf* const standardOutput = std::cout.rdbuf(output.rdbuf());
  std::string message;
  ExitStatus status = ExitStatus::success;
  try {
    runBurn(burnInvocation(server.port(), {tree.dir("d")}));
  } catch (const ClientError& error) {
    status = error.status();
    message = error.what();
  }
  std::cout.rdbuf(standardOutput);

  EXPECT_EQ(status, ExitStatus::refused);
  ASSERT_EQ(static_cast<int>(fileNames.size()), kFiles);
  // The name comes from the order of arrival, so the test does not depend on the order in which
  // the client walks the directory.
  EXPECT_EQ(message, "the server refused the file " + fileNames[kRefused] + ": session to big");
  for (const auto& line : server.lines()) EXPECT_NE(word(line, 0), "burnSession");
  // The bar shows at most the files up to the refused one: 11 of 20 files of 1000 bytes.
  int highestTenth = -1;
  std::istringstream lines(output.str());
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("uploading: ", 0) == 0)
      highestTenth = std::max(highestTenth, std::stoi(line.substr(11)));
  }
  // Eleven of 20 equal files are 55%, and plain output rounds down to tens, so 50 is the highest
  // step. Counting the files accepted after the refusal would show more.
  EXPECT_EQ(highestTenth, 50) << output.str();
}

TEST(Protocol, MapsJobEndingsToExitStatuses) {
  struct Case {
    const char* lines;
    ExitStatus status;
  };
  // The same ERR reply can mean different endings: while queued it is a refusal, after a request
  // for a medium that timed out a cancellation, and once cdrecord has started a failure. A job
  // left to burn offline ends in OK and counts as success.
  const Case cases[] = {
      {"OK cdrecord success\n", ExitStatus::success},
      {"HINT rank 1\nERR too many users at the same time\n", ExitStatus::refused},
      {"HINT writer reserved\nINFO Please insert a CD-R(W)!\nERR reservation timeout\n",
       ExitStatus::cancelled},
      {"HINT writer reserved\nHINT CD detected\nHINT cdrecord started\nCDRECORD oops\nERR Hardware "
       "error. Try again!\n",
       ExitStatus::failed},
      {"INFO Please insert a CD-R(W)!\nOK burning offline\n", ExitStatus::success},
  };
  TemporaryTree tree;
  const std::string file = tree.file("a.txt", "x");
  for (const auto& c : cases) {
    // A new recorder and server for each case keep one ending from affecting the next; the local
    // file is only read and can be shared.
    RecordingServer recorder;
    recorder.burnLines = c.lines;
    FakeServer server(FakeServer::standardGreeting(), recorder.handler());
    EXPECT_EQ(statusOf([&] { runBurn(burnInvocation(server.port(), {file})); }), c.status)
        << c.lines;
  }
}

TEST(Protocol, CtrlCCancelsAWaitingJob) {
  std::string cancel;
  FakeServer server(
      FakeServer::standardGreeting(), [&](const std::string& line, FakeClientLink& link) {
        if (word(line, 0) != "blank") return link.send("OK \n");
        link.send("HINT rank 1\n");
        // Raised only after the rank was sent, so the job is already waiting in the queue when
        // Ctrl-C comes.
        Interrupt::raise();
        link.readLine(
            cancel);  // any line ends the wait; the job ends first, then that line is answered
        link.send("ERR waiting for writer cancelled\nOK \n");
      });
  Invocation invocation;
  invocation.subcommand = "blank";
  invocation.server.host = "127.0.0.1";
  invocation.server.port = server.port();
  // Has to precede runBlank, since the handler raises the interrupt while that call is running.
  Interrupt::install();
  EXPECT_EQ(statusOf([&] { runBlank(invocation); }), ExitStatus::cancelled);
  // The handler took the cancelling line itself with readLine, so the server's log still ends with
  // the job's command.
  EXPECT_EQ(server.lines().back(), "blank fast");
  EXPECT_EQ(cancel, "noop");
}

TEST(Protocol, RefusesCommandLinesTheServerWouldCut) {
  // No server is needed, as both lines must be refused on the client's side. The duplicate gives
  // the connection a descriptor of its own, apart from standard input.
  ProtocolClient client(std::make_unique<Connection>(::dup(0)));
  // One character over the limit, the shortest line that is too long.
  EXPECT_EQ(statusOf([&] { client.sendLine(std::string(ProtocolClient::maxLineLength + 1, 'a')); }),
            ExitStatus::usage);
  // Short enough, but it holds a raw tab; within an argument encodeArgument would have made that
  // %09.
  EXPECT_EQ(statusOf([&] { client.sendLine("noop\tx"); }), ExitStatus::usage);
}

}  // namespace
}  // namespace emberd::ember
