// Copies on every free writer against the real daemon and two simulated writers: a job of
// several copies whose client asks for it writes them on both writers at once, gives a writer
// back to a job that waits for one, lets one failed copy leave the others alone, and is
// refused where the configuration does not allow it.
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/DaemonFixture.h"
#include "support/DriveSimulator.h"
#include "support/Polling.h"
#include "support/TestFiles.h"
#include "support/WebClient.h"

namespace emberd {
namespace {

using nlohmann::json;
using test_support::DaemonTest;
using test_support::ProtocolClient;
using test_support::Reply;

/// "HINT copy K of N on writer W" starts copy K on writer W; the same with ": RESULT" behind
/// it tells how it ended.
const std::regex kCopyStart(R"(HINT copy (\d+) of (\d+) on writer (\d+))");
const std::regex kCopyEnd(R"(HINT copy (\d+) of (\d+) on writer (\d+): (.*))");

/// What a spreading job's client has read so far.
struct CopyLines {
  std::map<int, int> writerOfCopy;          // copy -> writer
  std::map<int, std::string> resultOfCopy;  // copy -> result text
  std::vector<std::string> all;
  std::optional<std::string> final;
};

class SpreadCopiesTest : public DaemonTest {
 protected:
  void SetUp() override {
    unsetenv("EMBERD_SIM_RATE");
    // Two writers (drive0 and drive1), no robot: every copy waits until the test puts a disc in.
    test_support::ProgramRun init = test_support::driveSimulator(
        tree.simDir, {"init", tree.simDir.string(), "--writers", "2", "--readers", "0"});
    ASSERT_EQ(init.status, 0) << init.output;
    DaemonTest::SetUp();
  }

  std::vector<std::string> extraConfig() const override {
    return {"spreadCopies=" + std::string(spreadCopies() ? "on" : "off"), "waitForCD=5",
            "ejectOnReservation=off", "ejectOnDone=on", "maxOpenSessions=4"};
  }
  virtual bool spreadCopies() const { return true; }

  /// A client with a data session of a few files, its user word `user`.
  ProtocolClient sessionClient(const std::string& user) {
    ProtocolClient client = connectOk();
    EXPECT_TRUE(client.command("user " + user + " " + user).ok()) << logText();
    EXPECT_TRUE(client.command("newSession").ok()) << logText();
    EXPECT_TRUE(putFile(client, "readme.txt", "copies on every writer\n").ok()) << logText();
    EXPECT_TRUE(putFile(client, "data/block.bin", std::string(200000, 'b')).ok()) << logText();
    return client;
  }

  /// A client that has asked for `copies` copies on every free writer and sent burnSession.
  ProtocolClient spreadingBurn(int copies) {
    ProtocolClient client = sessionClient("spreader");
    EXPECT_TRUE(client.command("setCopies " + std::to_string(copies)).ok());
    EXPECT_EQ(client.command("setSpreadCopies on").final, "OK ");
    client.sendLine("burnSession");
    return client;
  }

  void insert(int writer, const std::string& kind) {
    ASSERT_TRUE(test_support::insertDisc(tree.simDir, "drive" + std::to_string(writer - 1), kind));
  }

  /// Reads one line of `client` into `lines`; false at the end of the reply or connection.
  static bool readOne(ProtocolClient& client, CopyLines& lines) {
    std::optional<std::string> line = client.readLine();
    if (!line) return false;
    lines.all.push_back(*line);
    std::smatch match;
    if (std::regex_match(*line, match, kCopyEnd)) {
      lines.resultOfCopy[std::stoi(match[1])] = match[4];
    } else if (std::regex_match(*line, match, kCopyStart)) {
      lines.writerOfCopy[std::stoi(match[1])] = std::stoi(match[3]);
    }
    if (line->rfind("OK", 0) == 0 || line->rfind("ERR", 0) == 0) {
      lines.final = *line;
      return false;
    }
    return true;
  }

  /// Reads until `enough` holds; false when the reply ended first.
  template <typename Enough>
  static bool readUntil(ProtocolClient& client, CopyLines& lines, Enough enough) {
    while (!enough(lines)) {
      if (!readOne(client, lines)) return enough(lines);
    }
    return true;
  }

  /// The writers the copies started so far run on.
  static std::set<int> writersUsed(const CopyLines& lines) {
    std::set<int> writers;
    for (const auto& [copy, writer] : lines.writerOfCopy) writers.insert(writer);
    return writers;
  }

  /// Reads the rest of the reply, putting a disc of `kind` into the writer of every copy that
  /// starts (those in `supplied` have theirs already).
  void feedToTheEnd(ProtocolClient& client, CopyLines& lines, std::set<int> supplied,
                    const std::string& kind = "cd-r") {
    for (;;) {
      for (const auto& [copy, writer] : lines.writerOfCopy) {
        if (supplied.insert(copy).second) insert(writer, kind);
      }
      if (!readOne(client, lines)) return;
    }
  }

  json status() { return test_support::statusDocument(port); }

  static std::string text(const CopyLines& lines) {
    std::ostringstream out;
    for (const std::string& line : lines.all) out << line << '\n';
    return out.str();
  }
};

TEST_F(SpreadCopiesTest, FourCopiesRunOnBothWritersAtOnce) {
  ProtocolClient client = spreadingBurn(4);
  CopyLines lines;
  // Neither writer holds a disc: the job takes both, each waiting for its own medium.
  ASSERT_TRUE(
      readUntil(client, lines, [](const CopyLines& l) { return writersUsed(l).size() == 2; }))
      << text(lines) << logText();
  json seen;
  EXPECT_TRUE(test_support::eventually(
      [&] {
        seen = status();
        const json& writers = seen["writers"];
        return writers.size() == 2 && !writers[0]["job"].is_null() &&
               !writers[1]["job"].is_null() &&
               writers[0]["job"]["user"] == writers[1]["job"]["user"] &&
               writers[0]["job"]["started"].is_string();
      },
      std::chrono::milliseconds(100)))
      << seen.dump(2);
  EXPECT_EQ(seen["writers"][0]["job"]["kind"], "data");
  EXPECT_EQ(seen["writers"][1]["job"]["kind"], "data");
  // One job of the registry, a copy of it on each writer.
  ASSERT_TRUE(seen["writers"][0]["job"]["id"].is_number()) << seen.dump(2);
  EXPECT_EQ(seen["writers"][0]["job"]["id"], seen["writers"][1]["job"]["id"]);
  EXPECT_EQ(seen["writers"][0]["job"]["copies_total"], 4);
  EXPECT_TRUE(seen["writers"][0]["job"]["copy"].is_number()) << seen.dump(2);
  EXPECT_TRUE(seen["writers"][1]["job"]["copy"].is_number()) << seen.dump(2);
  EXPECT_NE(seen["writers"][0]["job"]["copy"], seen["writers"][1]["job"]["copy"]);
  EXPECT_TRUE(seen["queue"].empty()) << "a further writer waits for nobody: " << seen.dump(2);

  feedToTheEnd(client, lines, {});
  EXPECT_EQ(lines.final, "OK cdrecord success") << text(lines) << logText();
  ASSERT_EQ(lines.resultOfCopy.size(), 4u) << text(lines);
  for (const auto& [copy, result] : lines.resultOfCopy) {
    EXPECT_EQ(result, "cdrecord success") << "copy " << copy;
  }
  EXPECT_EQ(writersUsed(lines), (std::set<int>{1, 2})) << text(lines);
  // The image was built once, for all copies.
  int built = 0;
  for (const std::string& line : lines.all) built += line == "HINT making image";
  EXPECT_EQ(built, 1) << text(lines);
  std::istringstream sessions(test_support::readFile(tree.logDir / "sessions"));
  int recorded = 0;
  for (std::string line; std::getline(sessions, line);)
    recorded += line.find(" OK") != std::string::npos;
  EXPECT_EQ(recorded, 4) << "a statistics line per copy";
  // The history keeps each copy with its writer and result.
  const json history = status()["history"];
  ASSERT_EQ(history.size(), 1u) << history.dump(2);
  ASSERT_EQ(history[0]["copies"].size(), 4u) << history.dump(2);
  std::set<int> writers;
  for (const json& copy : history[0]["copies"]) {
    EXPECT_EQ(copy["result"], "ok") << copy.dump();
    writers.insert(copy["writer"].get<int>());
  }
  EXPECT_EQ(writers, (std::set<int>{1, 2})) << history.dump(2);
  EXPECT_EQ(history[0]["copies_done"], 4);
}

TEST_F(SpreadCopiesTest, AJobWaitingMeanwhileGetsTheNextFreeWriter) {
  ProtocolClient spreading = spreadingBurn(4);
  CopyLines lines;
  ASSERT_TRUE(
      readUntil(spreading, lines, [](const CopyLines& l) { return writersUsed(l).size() == 2; }))
      << text(lines) << logText();
  // The connection's own thread holds writer 1; the further writer, 2.
  ProtocolClient other = sessionClient("other");
  other.sendLine("burnSession");
  std::vector<std::string> otherLines;
  auto otherReads = [&](const std::string& wanted) {
    while (std::optional<std::string> line = other.readLine()) {
      otherLines.push_back(*line);
      if (*line == wanted) return true;
      if (line->rfind("OK", 0) == 0 || line->rfind("ERR", 0) == 0) return false;
    }
    return false;
  };
  ASSERT_TRUE(otherReads("HINT rank 1")) << logText();

  int onTwo = 0;
  for (const auto& [copy, writer] : lines.writerOfCopy) onTwo = writer == 2 ? copy : onTwo;
  insert(2, "cd-r");
  ASSERT_TRUE(readUntil(spreading, lines,
                        [&](const CopyLines& l) { return l.resultOfCopy.count(onTwo) > 0; }))
      << text(lines) << logText();
  EXPECT_EQ(lines.resultOfCopy[onTwo], "cdrecord success");
  // Writer 2 goes to the waiting job, not to the next copy.
  ASSERT_TRUE(otherReads("HINT writer reserved")) << logText();
  insert(2, "cd-r");
  ASSERT_TRUE(otherReads("OK cdrecord success")) << logText();

  std::set<int> supplied = {onTwo};
  feedToTheEnd(spreading, lines, supplied);
  EXPECT_EQ(lines.final, "OK cdrecord success") << text(lines) << logText();
  EXPECT_EQ(lines.resultOfCopy.size(), 4u) << text(lines);
}

TEST_F(SpreadCopiesTest, OneFailedCopyLeavesTheOthersAlone) {
  ProtocolClient client = spreadingBurn(2);
  CopyLines lines;
  ASSERT_TRUE(
      readUntil(client, lines, [](const CopyLines& l) { return writersUsed(l).size() == 2; }))
      << text(lines) << logText();
  int copyOnOne = 0;
  int copyOnTwo = 0;
  for (const auto& [copy, writer] : lines.writerOfCopy)
    (writer == 1 ? copyOnOne : copyOnTwo) = copy;
  // A pressed CD cannot be written: that copy fails while the other still waits for its disc.
  insert(2, "cd-rom");
  ASSERT_TRUE(readUntil(client, lines,
                        [&](const CopyLines& l) { return l.resultOfCopy.count(copyOnTwo) > 0; }))
      << text(lines) << logText();
  const std::string failure = lines.resultOfCopy[copyOnTwo];
  EXPECT_NE(failure, "cdrecord success");
  insert(1, "cd-r");
  while (readOne(client, lines)) {
  }
  EXPECT_EQ(lines.resultOfCopy[copyOnOne], "cdrecord success") << text(lines) << logText();
  EXPECT_EQ(lines.final, "ERR " + failure) << "the first failure ends the reply\n" << text(lines);
}

TEST_F(SpreadCopiesTest, ACancelStopsTheCopiesOnEveryWriter) {
  ProtocolClient client = sessionClient("spreader");
  ASSERT_TRUE(client.command("setProtocol 5").ok());
  ASSERT_TRUE(client.command("setCopies 4").ok());
  ASSERT_TRUE(client.command("setSpreadCopies on").ok());
  client.sendLine("burnSession");
  CopyLines lines;
  ASSERT_TRUE(
      readUntil(client, lines, [](const CopyLines& l) { return writersUsed(l).size() == 2; }))
      << text(lines) << logText();
  std::string jobId;
  for (const std::string& line : lines.all) {
    if (line.rfind("HINT job ", 0) == 0) jobId = line.substr(9);
  }
  ASSERT_FALSE(jobId.empty()) << text(lines);

  ProtocolClient other = connectOk();
  EXPECT_EQ(other.command("cancelJob " + jobId).final, "OK job " + jobId + " cancelled");
  while (readOne(client, lines)) {
  }
  ASSERT_TRUE(lines.final.has_value()) << text(lines);
  EXPECT_EQ(lines.final->rfind("ERR job cancelled by ", 0), 0u) << text(lines);
  EXPECT_EQ(lines.writerOfCopy.size(), 2u) << "no copy starts after the cancel\n" << text(lines);
  json seen;
  EXPECT_TRUE(test_support::eventually(
      [&] {
        seen = status();
        return seen["writers"].size() == 2 && seen["writers"][0]["job"].is_null() &&
               seen["writers"][1]["job"].is_null();
      },
      std::chrono::milliseconds(100)))
      << "both writers are given back\n"
      << seen.dump(2);
}

TEST_F(SpreadCopiesTest, CopiesOfAClientThatDoesNotAskRunOneAfterTheOther) {
  ProtocolClient client = sessionClient("plain");
  ASSERT_TRUE(client.command("setCopies 2").ok());
  client.sendLine("burnSession");
  CopyLines lines;
  int reserved = 0;
  while (readOne(client, lines)) {
    if (lines.all.back() == "HINT writer reserved") {
      ++reserved;
      insert(1, "cd-r");
    }
  }
  EXPECT_EQ(lines.final, "OK cdrecord success") << text(lines) << logText();
  EXPECT_EQ(reserved, 2);
  EXPECT_TRUE(lines.writerOfCopy.empty() && lines.resultOfCopy.empty()) << text(lines);
}

class SpreadCopiesOffTest : public SpreadCopiesTest {
 protected:
  bool spreadCopies() const override { return false; }
};

TEST_F(SpreadCopiesOffTest, TheOptionIsRefused) {
  ProtocolClient client = connectOk();
  for (const char* line : {"setSpreadCopies on", "setSpreadCopies off", "setSpreadCopies"}) {
    EXPECT_EQ(client.command(line).final, "ERR not supported") << line;
  }
}

TEST_F(SpreadCopiesTest, TheOptionTakesOnOrOff) {
  ProtocolClient client = connectOk();
  const std::pair<const char*, const char*> cases[] = {
      {"setSpreadCopies on", "OK "},
      {"setSpreadCopies OFF", "OK "},
      {"setSpreadCopies", "ERR missing or invalid argument"},
      {"setSpreadCopies yes", "ERR missing or invalid argument"},
      {"setSpreadCopies on off", "ERR missing or invalid argument"},
  };
  for (const auto& [line, reply] : cases) EXPECT_EQ(client.command(line).final, reply) << line;
}

}  // namespace
}  // namespace emberd
