// Every copy verified, and the report of each disc: a job of two copies on two simulated
// writers has each copy read back; the report (the protocol's jobReport, ember report, the
// API's document and the web server's page) tells per copy what was found and the SHA-256 of
// the disc as read back, which for a good disc is that of the image the simulator wrote. A
// writer whose disc reads back changed shows its differing file while the other copy still
// shows verified.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/DaemonFixture.h"
#include "support/DriveSimulator.h"
#include "support/Polling.h"
#include "support/RunProgram.h"
#include "support/TestFiles.h"
#include "support/WebClient.h"

namespace emberd {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::DaemonTest;
using test_support::ProgramRun;
using test_support::ProtocolClient;
using test_support::putFile;
using test_support::runProgram;

/// The text the faulty writer reads back changed.
constexpr const char* kMisread = "CHANGES-ON-READ";

const std::regex kCopyStart(R"(HINT copy (\d+) of (\d+) on writer (\d+))");
const std::regex kJobLine(R"(HINT job (\d+))");

/// What the client of a two-copy job read.
struct JobLines {
  std::vector<std::string> all;
  std::map<int, int> writerOfCopy;  // copy -> writer (1-based)
  int jobId = 0;
  std::string final;

  bool has(const std::string& line) const {
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  std::string text() const {
    std::ostringstream out;
    for (const std::string& line : all) out << line << '\n';
    return out.str();
  }
};

class DiscReportTest : public DaemonTest {
 protected:
  void SetUp() override {
    unsetenv("EMBERD_SIM_RATE");
    // Two writers without a robot: each copy waits for the disc the test puts in.
    const ProgramRun init = test_support::driveSimulator(
        tree.simDir,
        {"init", tree.simDir.string(), "--writers", "2", "--readers", "0", "--misread", kMisread});
    ASSERT_EQ(init.status, 0) << init.output;
    keepMisreadOnlyOn(faultyWriter());
    test_support::writeFile(tree.configDir / "accounts", "anna:cEF9r22zHbg:anna@example.org\n");
    DaemonTest::SetUp();
    test_support::installWebroot(tree);
  }

  std::vector<std::string> extraConfig() const override {
    return {"spreadCopies=on", "waitForCD=10", "ejectOnReservation=off", "ejectOnDone=off"};
  }

  /// The writer (1 or 2) whose discs read back changed; 0 for none.
  virtual int faultyWriter() const { return 0; }

  /// Leaves the read-back fault on the line of `writer` only (none for 0).
  void keepMisreadOnlyOn(int writer) {
    const fs::path conf = tree.simDir / "drives.conf";
    std::istringstream in(test_support::readFile(conf));
    std::ostringstream out;
    const std::string fault = std::string(" misread=\"") + kMisread + "\"";
    int drive = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("drive ", 0) == 0 && drive++ != writer - 1) {
        const size_t at = line.find(fault);
        if (at != std::string::npos) line.erase(at, fault.size());
      }
      out << line << '\n';
    }
    std::ofstream(conf) << out.str();
  }

  /// Burns two copies of a small data session with verification and a manifest on DVD+RW,
  /// one on each writer, and reads the reply to its end.
  JobLines burnTwoVerifiedCopies() {
    ProtocolClient client = connectOk();
    for (const char* line :
         {"user reporter reporter", "setProtocol 5", "newSession", "setMedium DVD+RW", "setVerify",
          "setManifest on", "setCopies 2", "setSpreadCopies on"}) {
      EXPECT_TRUE(client.command(line).ok()) << line << logText();
    }
    EXPECT_TRUE(putFile(client, "a.txt", std::string("a file that ") + kMisread + "\n").ok());
    EXPECT_TRUE(putFile(client, "b/c.txt", "a file that reads back as written\n").ok());
    client.sendLine("burnSession");
    JobLines lines;
    // Neither writer holds a disc: the job takes both, each waiting for its medium.
    bool inserted = false;
    while (std::optional<std::string> line = client.readLine()) {
      lines.all.push_back(*line);
      std::smatch match;
      if (std::regex_match(*line, match, kJobLine)) lines.jobId = std::stoi(match[1]);
      if (std::regex_match(*line, match, kCopyStart)) {
        lines.writerOfCopy[std::stoi(match[1])] = std::stoi(match[3]);
      }
      if (!inserted && lines.writerOfCopy.size() == 2) {
        inserted = true;
        for (int writer : {1, 2}) {
          EXPECT_TRUE(test_support::insertDisc(tree.simDir, "drive" + std::to_string(writer - 1),
                                               "dvd+rw"));
        }
      }
      if (line->rfind("OK", 0) == 0 || line->rfind("ERR", 0) == 0) {
        lines.final = *line;
        break;
      }
    }
    return lines;
  }

  /// The report of job `id` through the protocol, once the job is in the history.
  json protocolReport(int id) {
    ProtocolClient client = connectOk();
    EXPECT_TRUE(client.command("user reporter reporter").ok());
    std::string document;
    EXPECT_TRUE(test_support::eventually(
        [&] {
          const test_support::Reply reply = client.command("jobReport " + std::to_string(id));
          for (const std::string& line : reply.lines) {
            if (line.rfind("HINT report ", 0) == 0) document = line.substr(12);
          }
          return reply.ok();
        },
        std::chrono::milliseconds(50)))
        << logText();
    return json::parse(document.empty() ? "null" : document);
  }

  /// The SHA-256 of the image the simulator wrote into `writer`'s disc.
  std::string writtenImageSum(int writer) const {
    const ProgramRun sum = runProgram(
        {"sha256sum", (tree.simDir / ("drive" + std::to_string(writer - 1) + ".img")).string()});
    EXPECT_EQ(sum.status, 0) << sum.output;
    return sum.output.substr(0, 64);
  }

  /// The copy of the report written on `writer`.
  static const json& copyOn(const json& report, int writer) {
    for (const json& copy : report["copies"]) {
      if (copy["writer"] == writer) return copy;
    }
    static const json none;
    return none;
  }

  ProgramRun ember(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {std::string(EMBERD_BIN_DIR) + "/ember"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(argv, {{"EMBER_HOST", "127.0.0.1"},
                             {"EMBER_PORT", std::to_string(port)},
                             {"EMBER_USER", std::nullopt},
                             {"EMBER_PASSWORD", std::nullopt}});
  }
};

TEST_F(DiscReportTest, ClientsBeforeTheJobLinesSeeTheVerifiersLinesAsTheyWere) {
  for (const int protocol : {4, 5}) {
    ASSERT_TRUE(test_support::insertDisc(tree.simDir, "drive0", "dvd+rw"));
    ProtocolClient client = connectOk();
    for (const std::string& line :
         {std::string("setProtocol ") + std::to_string(protocol), std::string("newSession"),
          std::string("setMedium DVD+RW"), std::string("setVerify")}) {
      ASSERT_TRUE(client.command(line).ok()) << line << logText();
    }
    ASSERT_TRUE(putFile(client, "b/c.txt", "a file that reads back as written\n").ok());
    const test_support::Reply burnt = client.command("burnSession");
    ASSERT_EQ(burnt.final, "OK cdrecord success") << logText();
    int jobLines = 0;
    for (const std::string& line : burnt.lines) {
      if (line.rfind("Assayer image sha256 ", 0) == 0 || line.rfind("HINT job ", 0) == 0 ||
          line.rfind("HINT verification ", 0) == 0) {
        ++jobLines;
      }
    }
    EXPECT_EQ(jobLines, protocol >= 5 ? 3 : 0) << "protocol " << protocol;
  }
}

TEST_F(DiscReportTest, BothCopiesVerifiedWithTheSumsOfTheirDiscs) {
  const JobLines lines = burnTwoVerifiedCopies();
  ASSERT_EQ(lines.final, "OK cdrecord success") << lines.text() << logText();
  ASSERT_GT(lines.jobId, 0) << lines.text();
  for (const auto& [copy, writer] : lines.writerOfCopy) {
    EXPECT_TRUE(lines.has("HINT verification copy " + std::to_string(copy) + " of 2 on writer " +
                          std::to_string(writer) + ": verified"))
        << lines.text();
  }

  const json report = protocolReport(lines.jobId);
  ASSERT_TRUE(report.is_object()) << logText();
  EXPECT_EQ(report["id"], lines.jobId);
  EXPECT_EQ(report["owner"], "reporter");
  EXPECT_EQ(report["result"], "ok");
  EXPECT_EQ(report["manifest_sha256"].get<std::string>().size(), 64u) << report.dump(2);
  ASSERT_EQ(report["copies"].size(), 2u) << report.dump(2);
  for (int writer : {1, 2}) {
    const json& copy = copyOn(report, writer);
    ASSERT_TRUE(copy.is_object()) << "a copy on writer " << writer << ": " << report.dump(2);
    EXPECT_EQ(copy["verification"], "verified") << copy.dump(2);
    EXPECT_TRUE(copy["differences"].empty()) << copy.dump(2);
    EXPECT_EQ(copy["medium"], "DVD+RW") << copy.dump(2);
    EXPECT_GT(copy["bytes"].get<long long>(), 0) << copy.dump(2);
    EXPECT_TRUE(copy["writer_name"].is_string()) << copy.dump(2);
    EXPECT_TRUE(copy["rate_x"].is_number()) << copy.dump(2);
    EXPECT_EQ(copy["image_sha256"], writtenImageSum(writer)) << copy.dump(2);
  }

  // The API gives the same document to its owner (the address without an account), and the
  // web server a page that reads it.
  const test_support::HTTPReply web =
      test_support::httpGet(port, "/api/v1/jobs/" + std::to_string(lines.jobId) + "/report");
  ASSERT_EQ(web.status, 200) << web.raw;
  EXPECT_EQ(json::parse(web.body), report);
  const test_support::HTTPReply page =
      test_support::httpGet(port, "/jobs/" + std::to_string(lines.jobId) + "/report.html", "de");
  ASSERT_EQ(page.status, 200) << page.raw;
  EXPECT_NE(page.body.find("Bericht"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("/api/v1/jobs/"), std::string::npos) << page.body;
  EXPECT_EQ(test_support::httpGet(port, "/api/v1/jobs/999999/report").status, 404);

  const ProgramRun shown = ember({"report", std::to_string(lines.jobId)});
  EXPECT_EQ(shown.status, 0) << shown.output;
  EXPECT_NE(shown.output.find("copy 1 of 2 on writer"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find(": verified"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("image SHA-256 " + writtenImageSum(1)), std::string::npos)
      << shown.output;
  const ProgramRun asJson = ember({"report", "--json", std::to_string(lines.jobId)});
  ASSERT_EQ(asJson.status, 0) << asJson.output;
  EXPECT_EQ(json::parse(asJson.output), report);
  EXPECT_NE(ember({"report", "999999"}).status, 0);
}

class FaultyWriterReportTest : public DiscReportTest {
 protected:
  int faultyWriter() const override { return 2; }
};

TEST_F(FaultyWriterReportTest, TheDifferingFileIsNamedAndTheGoodCopyStaysVerified) {
  const JobLines lines = burnTwoVerifiedCopies();
  EXPECT_EQ(lines.final, "ERR 1 verify errors") << lines.text() << logText();
  ASSERT_GT(lines.jobId, 0) << lines.text();
  ASSERT_EQ(lines.writerOfCopy.size(), 2u) << lines.text();
  int copyOnFaulty = 0;
  for (const auto& [copy, writer] : lines.writerOfCopy) {
    if (writer == 2) copyOnFaulty = copy;
  }
  EXPECT_TRUE(lines.has("HINT verification copy " + std::to_string(copyOnFaulty) +
                        " of 2 on writer 2: 1 file differs: a.txt"))
      << lines.text();

  const json report = protocolReport(lines.jobId);
  ASSERT_TRUE(report.is_object()) << logText();
  const json& good = copyOn(report, 1);
  const json& bad = copyOn(report, 2);
  EXPECT_EQ(good["verification"], "verified") << report.dump(2);
  EXPECT_EQ(good["result"], "ok") << report.dump(2);
  EXPECT_EQ(good["image_sha256"], writtenImageSum(1)) << report.dump(2);
  EXPECT_EQ(bad["verification"], "differs") << report.dump(2);
  EXPECT_EQ(bad["result"], "failed") << report.dump(2);
  EXPECT_EQ(bad["difference_count"], 1) << report.dump(2);
  EXPECT_EQ(bad["differences"], json::array({"a.txt"})) << report.dump(2);
  // The sum is of the disc as it read back, not of what was written.
  EXPECT_NE(bad["image_sha256"], writtenImageSum(2)) << report.dump(2);

  const ProgramRun shown = ember({"report", std::to_string(lines.jobId)});
  EXPECT_EQ(shown.status, 0) << shown.output;
  EXPECT_NE(shown.output.find("on writer 2"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("1 file differs: a.txt"), std::string::npos) << shown.output;
}

// A report names its owner and files: only the owner (or an administrator) reads it, on the
// protocol and through the API.
TEST_F(DiscReportTest, OnlyTheOwnerReadsTheReport) {
  const JobLines lines = burnTwoVerifiedCopies();
  ASSERT_EQ(lines.final, "OK cdrecord success") << lines.text() << logText();
  const json report = protocolReport(lines.jobId);
  ASSERT_TRUE(report.is_object()) << logText();
  const std::string id = std::to_string(lines.jobId);
  // The account "anna" is another owner than the address that burnt without one.
  const test_support::HTTPReply asAnna =
      test_support::httpRequest(port, "GET", "/api/v1/jobs/" + id + "/report",
                                {"Host: 127.0.0.1", "Authorization: Basic YW5uYTpzZWNyZXQ="});
  EXPECT_EQ(asAnna.status, 403) << asAnna.raw;
  EXPECT_EQ(test_support::httpGet(port, "/api/v1/jobs/x/report").status, 404);
  ProtocolClient other = loggedIn();
  EXPECT_EQ(other.command("jobReport " + id).final, "ERR Not your job.");
  EXPECT_EQ(other.command("jobReport 999999").final, "ERR No such job.");
  EXPECT_EQ(other.command("jobReport x").final, "ERR missing or invalid argument");
}

}  // namespace
}  // namespace emberd
