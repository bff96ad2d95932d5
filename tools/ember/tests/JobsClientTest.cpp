// What ember reads of a server's jobs: status.json, the view of `ember watch`, the choice
// among several servers, the refusal of a job that cannot fit, rates and times left, and the
// sentences for failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "ClientError.h"
#include "FakeServer.h"
#include "FitCheck.h"
#include "HostChoice.h"
#include "RateMeter.h"
#include "StatusJson.h"
#include "StatusView.h"
#include "Subcommands.h"
#include "Units.h"
#include "writing/FailureExplanation.h"

namespace emberd::ember {
namespace {

using test_support::FakeClientLink;
using test_support::FakeServer;

// The figures agree with each other: 45 MB less 12 MB leaves 33 MB, which at 1 MB a second is the
// 33 seconds given. Several tests share this document, and brokenDocuments cuts it off after 200
// characters, so a change here reaches them too.
const char busyStatus[] = R"({
  "server": {"name": "Emberd", "version": "1.2.3", "error": null},
  "connections": {"count": 2},
  "spool": {"present": true, "bytes": 0, "limit_bytes": 734003200},
  "writers": [
    {"number": 1, "name": "1,0,0", "state": "writing", "percent": 27,
     "job": {"kind": "data", "phase": "writing", "user": "bert", "peer": "192.0.2.7",
             "bytes_done": 12582912, "bytes_total": 47185920, "rate": 1048576.0,
             "eta_seconds": 33}},
    {"number": 2, "name": "1,1,0", "state": "free", "job": null}
  ],
  "readers": [],
  "queue": [{"waiting_for": "writer", "device": null, "position": 1, "user": "anna",
             "peer": null, "since": "2026-12-21T10:10:02Z", "wait_seconds": 70}],
  "history": []
})";

// Builds a document with two writers, of which the first freeWriters are free and the others are
// writing, and a queue of the given length. statusWith(1, 0) gives a free writer, a busy one and
// an empty queue.
std::string statusWith(int freeWriters, int waiting) {
  std::string writers;
  for (int i = 0; i < 2; ++i) {
    const bool free = i < freeWriters;
    // The comma goes before each element but the first, so a list of any length, the empty one
    // included, stays valid JSON.
    writers += std::string(i ? "," : "") + R"({"number": )" + std::to_string(i + 1) +
               R"(, "name": "w", "state": ")" + (free ? "free" : "writing") + R"(", "job": )" +
               (free ? "null" : R"({"kind": "data", "phase": "writing"})") + "}";
  }
  std::string queue;
  for (int i = 0; i < waiting; ++i)
    queue += std::string(i ? "," : "") + R"({"waiting_for": "writer", "position": )" +
             std::to_string(i + 1) + "}";
  return R"({"writers": [)" + writers + R"(], "queue": [)" + queue + "]}";
}

// Turns a thrown ClientError into its status, so a test can compare it like a value. The message
// is written only when something was thrown. The callers' lambdas drop the number a run function
// returns, so success here means that no ClientError was thrown; other exceptions pass through to
// the test.
ExitStatus statusOf(const std::function<void()>& action, std::string* message = nullptr) {
  try {
    action();
  } catch (const ClientError& error) {
    if (message) *message = error.what();
    return error.status();
  }
  return ExitStatus::success;
}

// The word at a position counted from 0: index 2 of "putFile name 100" is "100". Past the end the
// last word found stays in w, so callers should ask only for words the command has.
std::string word(const std::string& line, int index) {
  std::istringstream in(line);
  std::string w;
  for (int i = 0; i <= index; ++i) in >> w;
  return w;
}

/// Takes uploads and answers a burn with `burnLines`.
FakeServer::Handler burningHandler(std::string burnLines) {
  // The lines are captured by value because the handler is called long after this function has
  // returned, from the fake server's thread.
  return [burnLines](const std::string& line, FakeClientLink& link) {
    // The announced bytes have to be taken off the connection before the reply; left there, the
    // file's contents would be read as the next command line.
    if (word(line, 0) == "putFile") link.readBytes(std::stoul(word(line, 2)));
    // Returns at once so that no second reply follows: burnLines must hold the final OK or error
    // itself.
    if (word(line, 0) == "burnSession") return link.send(burnLines);
    link.send("OK \n");
  };
}

// Owns a directory of its own under /tmp and removes it with the file in it at the end of the
// scope, also when an ASSERT leaves the test early. It has to outlive the run that uploads the
// file.
class LocalFile {
 public:
  explicit LocalFile(std::size_t size) {
    // An array and not a pointer to the literal, because mkdtemp writes the generated name over
    // the X's.
    char pattern[] = "/tmp/ember-jobs-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    path_ = dir_ / "data.bin";
    // The stream is a temporary and closes at the end of the statement, so all bytes are in the
    // file before a test uses it.
    std::ofstream(path_, std::ios::binary) << std::string(size, 'd');
  }
  ~LocalFile() { std::filesystem::remove_all(dir_); }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

Invocation burnOf(const std::string& path, int port) {
  Invocation invocation;
  invocation.subcommand = "burn";
  // The address in digits, as the fake server listens on IPv4 only; "localhost" may resolve to the
  // IPv6 address first.
  invocation.server.host = "127.0.0.1";
  invocation.server.port = port;
  invocation.operands = {path};
  return invocation;
}

/// Documents that are not JSON, or not one a server would send: cut short, broken, or nested
/// deeper than any status document.
const std::vector<std::string> brokenDocuments = {
    "",
    "{",
    "[1,]",
    "{\"a\" 1}",
    "\"open",
    "nul",
    "[1] 2",
    "{\"a\": tru}",
    std::string(busyStatus).substr(0, 200),
    std::string(1000, '['),
    std::string(100, '[') + std::string(100, ']'),
};

TEST(StatusView, ShowsDefaultsForWhatIsMissingOrOfAnotherType) {
  struct Case {
    const char* document;
    std::vector<std::string> lines;
  };
  // A field of the wrong type is treated like a missing one and does not stop the view. The writer
  // number "one" becomes 0 and 2.7 becomes 2; a rate of "fast" is left out, and a wait of "long"
  // counts as 0 seconds. An empty user of a job reads "anonymous", while a queue entry without a
  // user reads "a client".
  const Case cases[] = {
      {"42", {"Emberd , 0 connected", "Writers:", "Queue: nobody waits"}},
      {R"({"server": "x", "connections": [], "writers": {"number": 1}, "queue": "long"})",
       {"Emberd , 0 connected", "Writers:", "Queue: nobody waits"}},
      {R"({"writers": [{"number": "one", "name": 5, "state": null,
                        "job": {"phase": 3, "kind": null, "user": "", "bytes_done": 1048576,
                                "rate": "fast"}},
                       {"number": 2.7, "state": "free", "job": null}],
           "queue": [{"user": null, "waiting_for": 1, "device": 7, "wait_seconds": "long"}]})",
       {"Emberd , 0 connected", "Writers:", "  0    , job for anonymous: 1.0 MB", "  2    free",
        "Queue:", "  1. a client waits for a writer, 0:00 so far"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StatusView::lines(StatusJson::parse(c.document)), c.lines) << c.document;
}

TEST(StatusView, WatchStopsWithTheReasonOnADocumentThatIsNotJson) {
  FakeServer server(FakeServer::standardGreeting(), burningHandler("OK cdrecord success\n"));
  Invocation invocation;
  invocation.subcommand = "watch";
  invocation.server.host = "127.0.0.1";
  invocation.server.port = server.port();
  // One server serves all rounds, since serveDocument replaces the body that the next GET
  // receives.
  for (const std::string& document : brokenDocuments) {
    server.serveDocument("/status.json", document);
    std::string message;
    // The whole command runs here and not just the parser. It comes back because the error leaves
    // the loop of runWatch before the two-second wait.
    EXPECT_EQ(statusOf([&] { runWatch(invocation); }, &message), ExitStatus::connection)
        << document;
    // Only the beginning is fixed; the parser's own detail follows in the parentheses and differs
    // from document to document.
    EXPECT_EQ(message.rfind("the server's status.json is not valid JSON (", 0), 0u) << message;
  }
}

TEST(StatusView, ShowsEachWriterWithItsJobAndTheQueueInOrder) {
  const std::vector<std::string> lines = StatusView::lines(StatusJson::parse(busyStatus));
  // Traced from busyStatus: 12582912 bytes are 12.0 MB, 47185920 are 45.0 MB and 70 seconds are
  // 1:10. The peer is joined to the user with "@" where there is one, and a free writer has no
  // text after its state.
  const std::vector<std::string> expected = {
      "Emberd 1.2.3, 2 connected",
      "Writers:",
      "  1  1,0,0  writing, data disc for bert@192.0.2.7: 12.0 of 45.0 MB, 1.0 MB/s, 0:33 left",
      "  2  1,1,0  free",
      "Queue:",
      "  1. anna waits for a writer, 1:10 so far",
  };
  EXPECT_EQ(lines, expected);
}

TEST(StatusView, NamesJobsTheirCopiesAndHowTheLastOnesEnded) {
  const char document[] = R"({
    "writers": [{"number": 2, "name": "w2", "state": "writing",
                 "job": {"id": 12, "kind": "data", "phase": "writing", "user": "anna",
                         "peer": null, "copies_total": 4, "copy": 2}}],
    "queue": [{"id": 13, "waiting_for": "writer", "user": "bob", "wait_seconds": 5}],
    "history": [
      {"id": 11, "kind": "blank", "user": "bob", "result": "cancelled", "cancelled_by": "anna",
       "copies_total": 1},
      {"id": 10, "kind": "dvd", "user": "bob", "result": "failed", "copies_total": 2,
       "copies_done": 1, "reason": "the writer holds a CD, but the job asks for a DVD"},
      {"id": 9, "kind": "data", "user": "anna", "result": "ok", "copies_total": 1}]})";
  // Copies are mentioned only where there is more than one, so jobs 11 and 9 show no count. A null
  // peer leaves the user's name alone. The history keeps the document's order, and its heading
  // appears just when there are entries: the documents without a history above have no such line.
  const std::vector<std::string> expected = {
      "Emberd , 0 connected",
      "Writers:",
      "  2  w2  writing, data disc (job #12, copy 2 of 4) for anna",
      "Queue:",
      "  1. job #13: bob waits for a writer, 0:05 so far",
      "Last jobs:",
      "  job #11 blanking for bob: cancelled by anna",
      "  job #10 DVD for bob (1 of 2 copies): failed: the writer holds a CD, but the job asks "
      "for a DVD",
      "  job #9 data disc for anna: written",
  };
  EXPECT_EQ(StatusView::lines(StatusJson::parse(document)), expected);
}

TEST(StatusView, NamesTheMediumAndTheRateInMultiplesOfItsOneX) {
  const char document[] = R"({"writers": [
    {"number": 1, "name": "1,0,0", "state": "writing",
     "medium": {"name": "BD-R", "capacity_bytes": 25025314816},
     "job": {"kind": "bd", "phase": "writing", "user": null, "rate": 9000000.0,
             "rate_x": 2.0}}]})";
  const std::vector<std::string> lines = StatusView::lines(StatusJson::parse(document));
  // Stops the test before lines[2] is read from a list that is too short; the heading and
  // "Writers:" fill the first two places.
  ASSERT_GE(lines.size(), 3u);
  // 9000000 bytes are 8.58 MB, shown as 8.6, and the multiple comes from rate_x. A null user adds
  // no "for" part at all, unlike the empty name in the test of defaults.
  EXPECT_EQ(lines[2], "  1  1,0,0  writing, Blu-ray disc on BD-R: 8.6 MB/s (2.0x)");
}

TEST(Units, WritesAmountsForPeople) {
  // Small amounts keep one decimal and large ones drop it, as 12.3 and 734 show. A megabyte is
  // 1048576 bytes throughout, and 4700372992 bytes divided by 1024 three times give 4.38.
  EXPECT_EQ(megabytesText(12.34 * 1048576), "12.3");
  EXPECT_EQ(megabytesText(734.0 * 1048576), "734");
  EXPECT_EQ(sizeText(4700372992ull), "4.38 GB");
  EXPECT_EQ(durationText(42), "0:42");
  // 3723 seconds are 3600, 120 and 3; the hours appear only when needed, and the parts after them
  // are padded to two digits.
  EXPECT_EQ(durationText(3723), "1:02:03");
  EXPECT_EQ(rateText(1.5 * 1048576), "1.5 MB/s");
}

TEST(RateMeter, AveragesSinceThePhaseBeganAndTellsTheTimeLeft) {
  RateMeter meter;
  EXPECT_FALSE(meter.rate());
  // The first argument is the time in seconds, the second the bytes done by then.
  meter.sample(10, 0);
  EXPECT_FALSE(meter.rate()) << "one report is no rate";
  meter.sample(12, 4000);
  meter.sample(14, 8000);
  ASSERT_TRUE(meter.rate());
  // From second 10 to second 14 the count grew by 8000 bytes, so the rate is 2000 a second. For a
  // total of 10000 that leaves 2000 bytes, or one second.
  EXPECT_DOUBLE_EQ(*meter.rate(), 2000);
  EXPECT_DOUBLE_EQ(*meter.secondsLeft(10000), 1);
  // A new phase starts from nothing: without the reset, its first report would be averaged with
  // the bytes and the time of the phase before.
  meter.reset();
  EXPECT_FALSE(meter.rate());
}

TEST(HostChoice, ReadsHostsWithAndWithoutPorts) {
  // A bare "::1" is all host and gets the default port, since its colons cannot be told from one
  // before a port; brackets are needed to give an IPv6 address a port. The blank after a comma is
  // dropped.
  const auto list = HostChoice::parseList("alpha, beta:2000,[::1]:3000,::1", 12411);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].host, "alpha");
  EXPECT_EQ(list[0].port, 12411);
  EXPECT_EQ(list[1].host, "beta");
  EXPECT_EQ(list[1].port, 2000);
  EXPECT_EQ(list[2].host, "::1");
  EXPECT_EQ(list[2].port, 3000);
  EXPECT_EQ(list[3].host, "::1");
  EXPECT_EQ(list[3].port, 12411);
  // An empty name, a missing host, and a port that is empty, zero or not a number are each refused
  // as a usage error, where falling back to the default port would hide a typing mistake.
  for (const char* wrong : {"a,,b", "a:0", "a:x", ":12", "a:"})
    EXPECT_EQ(statusOf([&] { HostChoice::parseList(wrong, 1); }), ExitStatus::usage) << wrong;
}

TEST(HostChoice, PrefersAFreeWriterThenTheShortestQueue) {
  using Load = HostChoice::Load;
  struct Case {
    std::vector<Load> loads;
    std::size_t chosen;
  };
  // The values are whether the server answered, its free writers and its waiting jobs. A free
  // writer wins even with three waiting against none; between equal writers the shorter queue
  // wins, and a complete tie goes to the server listed first. One that did not answer loses to any
  // that did, however long the queue.
  const Case cases[] = {
      {{{true, 0, 0}, {true, 1, 3}}, 1},
      {{{true, 1, 2}, {true, 1, 0}}, 1},
      {{{true, 0, 1}, {true, 0, 1}}, 0},
      {{{false, 0, 0}, {true, 0, 5}}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(HostChoice::best(c.loads), c.chosen);
  // A default Load stands for a server that did not answer; when that holds for all of them there
  // is nothing to choose, and the error says so.
  EXPECT_EQ(statusOf([] { HostChoice::best({Load{}, Load{}}); }), ExitStatus::connection);
  const Load busy = HostChoice::loadOf(StatusJson::parse(busyStatus));
  EXPECT_EQ(busy.freeWriters, 1);
  EXPECT_EQ(busy.waiting, 1);
}

TEST(HostChoice, SendsTheJobToTheServerWithAFreeWriter) {
  LocalFile file(100);
  FakeServer busy(FakeServer::standardGreeting(), burningHandler("OK cdrecord success\n"));
  FakeServer idle(FakeServer::standardGreeting(), burningHandler("OK cdrecord success\n"));
  busy.serveDocument("/status.json", statusWith(0, 2));
  idle.serveDocument("/status.json", statusWith(1, 0));
  // The invocation starts out pointing at the busy server, so the port checked below can be right
  // only if the choice replaced it.
  Invocation invocation = burnOf(file.path(), busy.port());
  invocation.server.alternatives = {{"127.0.0.1", busy.port()}, {"127.0.0.1", idle.port()}};
  std::ostringstream note;
  invocation.server = HostChoice::choose(invocation.server, note);
  EXPECT_EQ(invocation.server.port, idle.port());
  EXPECT_NE(note.str().find("1 free writer, 0 waiting"), std::string::npos) << note.str();
  EXPECT_EQ(statusOf([&] { runBurn(invocation); }), ExitStatus::success);
  // The fake keeps GETs apart from command lines: the busy server was asked for its status.json
  // but received no command.
  EXPECT_TRUE(busy.lines().empty());
  EXPECT_EQ(idle.lines().back(), "quit");
}

TEST(HostChoice, LeavesOutAServerWhoseDocumentIsNotJson) {
  FakeServer broken(FakeServer::standardGreeting(), burningHandler("OK cdrecord success\n"));
  FakeServer busy(FakeServer::standardGreeting(), burningHandler("OK cdrecord success\n"));
  busy.serveDocument("/status.json", statusWith(0, 3));
  ServerSettings settings;
  settings.alternatives = {{"127.0.0.1", broken.port()}, {"127.0.0.1", busy.port()}};
  for (const std::string& document : brokenDocuments) {
    broken.serveDocument("/status.json", document);
    std::ostringstream note;
    // The broken server is listed first and the other has no free writer and three jobs waiting,
    // so the second is chosen because the first is out, not because it looks better.
    EXPECT_EQ(HostChoice::choose(settings, note).port, busy.port()) << document;
    // The port in the expected text ties the remark to the broken server and not to the one
    // chosen.
    EXPECT_NE(note.str().find(":" + std::to_string(broken.port()) +
                              " left out: the server's status.json is not valid JSON ("),
              std::string::npos)
        << note.str();
  }
}

TEST(FitCheck, RefusesBeforeUploadingWithBothSizes) {
  struct Case {
    const char* document;  // status.json, whole or broken; empty: the status page only
    const char* page;
    std::size_t size;
    const char* limitText;
  };
  // Each file is 3 MB against a limit of 1 or 2 MB. The limit may come from the spool, from the
  // medium in a writer or from the HTML page. The page serves when status.json is missing, cut
  // short or holds values of the wrong type, so an unreadable document must not let the job
  // through unchecked.
  const Case cases[] = {
      {R"({"spool": {"session_limit_bytes": 1048576}})", "", 3 * 1048576, "limit of 1.0 MB"},
      {"", "<table><tr><td>3 projects</td><td>2 MB per project</td></tr></table>", 3 * 1048576,
       "limit of 2.0 MB"},
      {R"({"writers": [{"medium": {"capacity_bytes": 2097152}}]})", "", 3 * 1048576,
       "holds (2.0 MB)"},
      {R"({"spool": {"session_limit_bytes": 1048576)",
       "<table><tr><td>3 projects</td><td>2 MB per project</td></tr></table>", 3 * 1048576,
       "limit of 2.0 MB"},
      {R"({"spool": {"session_limit_bytes": "1 MB"}, "writers": [{"medium": 2097152}]})",
       "<table><tr><td>3 projects</td><td>2 MB per project</td></tr></table>", 3 * 1048576,
       "limit of 2.0 MB"},
  };
  for (const auto& c : cases) {
    LocalFile file(c.size);
    FakeServer server(FakeServer::standardGreeting(), burningHandler("OK cdrecord success\n"),
                      c.page);
    // With no document set, the fake answers a GET for /status.json with the page itself, so the
    // client gets HTML where it expects JSON and has to cope.
    if (*c.document) server.serveDocument("/status.json", c.document);
    std::string message;
    EXPECT_EQ(statusOf([&] { runBurn(burnOf(file.path(), server.port())); }, &message),
              ExitStatus::refused);
    EXPECT_NE(message.find("it takes 3.0 MB"), std::string::npos) << message;
    EXPECT_NE(message.find(c.limitText), std::string::npos) << message;
    // The check asks by GET, which is not recorded here, so an empty list means that no upload or
    // other command reached the server.
    EXPECT_TRUE(server.lines().empty()) << "not even the greeting was asked for";
  }
}

TEST(FitCheck, TakesTheNominalCapacityOfTheMediumAskedFor) {
  EXPECT_EQ(FitCheck::nominalCapacity(Medium::cd), 737280000u);
  EXPECT_EQ(FitCheck::nominalCapacity(Medium::dvdPlusR), 4700372992u);
  std::string message;
  EXPECT_EQ(
      statusOf([] { FitCheck::check(800u << 20, std::nullopt, 737280000u, "a CD"); }, &message),
      ExitStatus::refused);
  EXPECT_NE(message.find("it takes 800 MB, more than a CD holds (703 MB)"), std::string::npos)
      << message;
  EXPECT_EQ(statusOf([] { FitCheck::check(100, 1000, 1000, "a CD"); }), ExitStatus::success);
}

TEST(JobRunner, SaysThatVerificationFoundNoDifferences) {
  LocalFile file(100);
  // The fake plays a whole job: the reservation, the disc, the writing, the fixating and a
  // verification that reaches 100 before the final OK.
  FakeServer server(FakeServer::standardGreeting(),
                    burningHandler("HINT writer reserved\nHINT CD detected\nHINT cdrecord "
                                   "started\nHINT fixating\nHINT verifying\nHINT percentDone "
                                   "100\nOK cdrecord success\n"));
  Invocation invocation = burnOf(file.path(), server.port());
  invocation.job.verify = true;
  testing::internal::CaptureStdout();
  // statusOf catches a ClientError, so the capture begun above is ended in the next line even when
  // the burn fails, and later output is not swallowed.
  const ExitStatus status = statusOf([&] { runBurn(invocation); });
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, ExitStatus::success);
  EXPECT_NE(output.find("disc written; verification found no differences"), std::string::npos)
      << output;
}

TEST(FailureExplanation, SaysWhatWentWrongInASentence) {
  struct Case {
    const char* error;
    std::deque<std::string> tools;
    bool dvd;
    const char* sentence;
  };
  // The tool's lines decide where the error alone is vague: "growisofs failed" becomes a sentence
  // about a CD in the writer when the line is a known one. Otherwise the line is quoted after the
  // error, without its "GROWISOFS: :-(" or "CDRDAO:" lead.
  const Case cases[] = {
      {"medium is not empty", {}, false, "the medium in the writer is not blank"},
      {"growisofs failed",
       {"GROWISOFS: :-( /dev/sr0: media is not recognized as recordable DVD: 9"},
       true,
       "the writer holds a CD, but the job asks for a DVD"},
      {"may not fit", {}, false, "the data does not fit on the medium in the writer"},
      {"growisofs failed",
       {"GROWISOFS: :-( /dev/sr0: media is not appendable"},
       true,
       "growisofs failed: /dev/sr0: media is not appendable"},
      {"cdrdao failed",
       {"CDRDAO: ERROR: Cannot open device"},
       false,
       "cdrdao failed: ERROR: Cannot open device"},
      {"3 verify errors", {}, false, "verification found differences"},
  };
  for (const auto& c : cases) {
    const std::string said = FailureExplanation::explain(c.error, c.tools, c.dvd);
    // The sentence has to stand at the beginning; more text may follow it.
    EXPECT_EQ(said.rfind(c.sentence, 0), 0u) << c.error << ": " << said;
  }
  // An unknown error without tool lines gives an empty text, so a caller must be ready to show the
  // server's own words instead.
  EXPECT_EQ(FailureExplanation::explain("something new", {}, false), "");
}

}  // namespace
}  // namespace emberd::ember
