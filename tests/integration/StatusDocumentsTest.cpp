// /status.json and /metrics against the real daemon: a slow simulated burn with a second
// client waiting for the writer shows in the JSON as it runs, and the metrics, read with the
// exposition format's own parser, count the job once it is done. A burn at a fifth of a
// megabyte a second shows a time left that counts down between the tools' reports.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/DaemonFixture.h"
#include "support/DriveSimulator.h"
#include "support/TestFiles.h"
#include "support/WebClient.h"

namespace emberd {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::DaemonTest;
using test_support::httpGet;
using test_support::HTTPReply;
using test_support::ProtocolClient;
using test_support::Reply;

constexpr auto kPollPause = std::chrono::milliseconds(100);
constexpr int kPollRounds = 600;  // a minute, never used up on a loaded machine

/// Reads lines until one starts with `prefix`; false when the reply ended first.
bool readUntil(ProtocolClient& client, const std::string& prefix) {
  // A match returns at once and leaves the rest of the reply unread, so a later readReply() on the
  // same client still finds the final line. The prefix is tested before the OK/ERR check, and a
  // closed connection ends the loop with false.
  while (std::optional<std::string> line = client.readLine()) {
    if (line->rfind(prefix, 0) == 0) return true;
    if (line->rfind("OK", 0) == 0 || line->rfind("ERR", 0) == 0) return false;
  }
  return false;
}

/// The samples of a metrics text as the exposition format's parser (Debian's
/// python3-prometheus-client, so the system python3) reads them, one JSON
/// object {"name", "labels", "value"} each; throws when the parser refuses the text.
json parsedMetrics(const std::string& text, const fs::path& scratch) {
  const fs::path input = scratch / "metrics.txt";
  // The temporary stream is closed at the end of this statement, so the text is fully on disk
  // before Python opens it. Each call overwrites the previous text.
  std::ofstream(input) << text;
  // The shell gets the script in single quotes, so the Python code may use double quotes only. Its
  // line breaks are real ones because the loops need their indentation. With stderr joined to
  // stdout, a traceback from the parser ends up in the exception thrown below.
  const std::string command =
      "/usr/bin/python3 -c 'import json,sys\n"
      "from prometheus_client.parser import text_string_to_metric_families as parse\n"
      "out=[]\n"
      "for f in parse(open(sys.argv[1]).read()):\n"
      "  for s in f.samples: out.append({\"family\":f.name,\"type\":f.type,"
      "\"name\":s.name,\"labels\":s.labels,\"value\":s.value})\n"
      "print(json.dumps(out))' " +
      input.string() + " 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run /usr/bin/python3");
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
  // pclose waits for Python and returns its exit status, which is not zero after an uncaught
  // exception. It has to be checked before the output is taken for JSON.
  const int status = pclose(pipe);
  if (status != 0) throw std::runtime_error("parser failed: " + output);
  return json::parse(output);
}

/// The value of the sample `name` with `labels`; -1 when there is none.
double sampleValue(const json& samples, const std::string& name, const json& labels) {
  for (const json& sample : samples) {
    // Labels are compared as whole objects, so a sample with an additional label does not match. A
    // sample without labels needs json::object(), since a default json is null and equals no
    // object.
    if (sample["name"] == name && sample["labels"] == labels) return sample["value"];
  }
  return -1;
}

class StatusDocumentsTest : public DaemonTest {
 protected:
  void SetUp() override {
    unsetenv("EMBERD_SIM_RATE");
    test_support::ProgramRun init = test_support::driveSimulator(
        tree.simDir, {"init", tree.simDir.string(), "--writers", "1", "--autoload", "cd-r"});
    ASSERT_EQ(init.status, 0) << init.output;
    test_support::setSimulatorRate(tree.simDir, rate());
    DaemonTest::SetUp();
  }

  /// MB a second. A slow burn at 1 MB a second writes for far longer than the looks at it take,
  /// also on a loaded machine; the test lets it finish at once afterwards.
  virtual double rate() const { return 1; }

  std::vector<std::string> extraConfig() const override {
    // The limit of 100 MB leaves room for the 16 MB session. No test of this fixture inserts a
    // disc: the simulator was set up with --autoload.
    return {"imageOnTheFly=on", "ejectOnDone=on", "maxMBytesPerSession=100"};
  }

  json status() { return test_support::statusDocument(port); }

  json metrics() {
    HTTPReply reply = httpGet(port, "/metrics");
    EXPECT_EQ(reply.status, 200) << reply.raw;
    return parsedMetrics(reply.body, tree.root);
  }

  // Returns a client with an open session that holds one file, ready for burnSession. The size is
  // shifted into bytes: 16 << 20 is 16777216.
  ProtocolClient clientWithFile(int megabytes) {
    ProtocolClient client = connectOk();
    EXPECT_TRUE(client.command("user burner anna").ok()) << logText();
    EXPECT_TRUE(client.command("newSession").ok()) << logText();
    EXPECT_TRUE(putFile(client, "data/file.bin", std::string(megabytes << 20, 'x')).ok())
        << logText();
    return client;
  }

  /// Polls the JSON until `done` says it shows what is awaited; the last document read.
  template <typename Done>
  json statusWhen(Done done) {
    bool seen = false;
    json document = test_support::statusWhen(port, done, seen, kPollPause);
    if (!seen) ADD_FAILURE() << "not seen in time:\n" << document.dump(2) << logText();
    return document;
  }
};

TEST_F(StatusDocumentsTest, SlowBurnShowsItsProgressTheQueueAndTheCounters) {
  const json before = metrics();
  EXPECT_EQ(sampleValue(before, "emberd_jobs_total", {{"kind", "data"}, {"result", "ok"}}), -1);
  EXPECT_EQ(sampleValue(before, "emberd_writers", {{"state", "free"}}), 1);

  ProtocolClient burner = clientWithFile(40);
  burner.sendLine("burnSession");
  ASSERT_TRUE(readUntil(burner, "HINT Track 01:")) << logText();
  ProtocolClient waiter = clientWithFile(1);
  waiter.sendLine("burnSession");

  auto writing = [](const json& document) {
    const json& job = document["writers"][0]["job"];
    return !job.is_null() && job["phase"] == "writing" && job["bytes_done"].is_number() &&
           job["eta_seconds"].is_number() && !document["queue"].empty();
  };
  const json first = statusWhen(writing);
  const json& job = first["writers"][0]["job"];
  EXPECT_EQ(first["writers"][0]["number"], 1);
  EXPECT_EQ(first["writers"][0]["state"], "writing");
  EXPECT_EQ(job["kind"], "data");
  EXPECT_EQ(job["user"], "anna");
  EXPECT_EQ(job["peer"], "127.0.0.1");
  EXPECT_GT(job["bytes_total"].get<long long>(), 39LL << 20);
  EXPECT_GT(job["rate"].get<double>(), 0);
  // The rate in multiples of a CD's 1x (150 KiB/s), to two decimals.
  EXPECT_NEAR(job["rate_x"].get<double>(), job["rate"].get<double>() / (150 * 1024), 0.006);
  EXPECT_EQ(first["writers"][0]["medium"],
            (json{{"name", "CD-R"}, {"capacity_bytes", 359849LL * 2048}}));
  ASSERT_EQ(first["queue"].size(), 1u) << first.dump(2);
  EXPECT_EQ(first["queue"][0]["waiting_for"], "writer");
  EXPECT_EQ(first["queue"][0]["position"], 1);
  EXPECT_EQ(first["queue"][0]["user"], "anna");
  EXPECT_EQ(first["queue"][0]["since"].get<std::string>().size(), 20u);  // ISO 8601, UTC
  // Both are jobs of the registry, the burning one older than the waiting one.
  ASSERT_TRUE(job["id"].is_number()) << first.dump(2);
  ASSERT_TRUE(first["queue"][0]["id"].is_number()) << first.dump(2);
  EXPECT_GT(first["queue"][0]["id"].get<int>(), job["id"].get<int>());
  EXPECT_EQ(first["queue"][0]["state"], "queued");
  EXPECT_EQ(job["state"], "writing");
  EXPECT_EQ(job["copies_total"], 1);
  EXPECT_EQ(job["copies_done"], 0);
  EXPECT_EQ(job["copy"], 1);
  EXPECT_EQ(job["submitted"].get<std::string>().size(), 20u);

  const long long doneBefore = job["bytes_done"];
  const long long etaBefore = job["eta_seconds"];
  const json later = statusWhen([&](const json& document) {
    const json& now = document["writers"][0]["job"];
    return writing(document) && now["bytes_done"].get<long long>() > doneBefore &&
           now["eta_seconds"].get<long long>() < etaBefore;
  });
  EXPECT_FALSE(later["writers"][0]["job"].is_null());
  test_support::setSimulatorRate(tree.simDir, 0);  // the looks are done: the rest at once

  EXPECT_EQ(burner.readReply().final, "OK cdrecord success") << logText();
  EXPECT_EQ(waiter.readReply().final, "OK cdrecord success") << logText();
  const json after = metrics();
  EXPECT_EQ(sampleValue(after, "emberd_jobs_total", {{"kind", "data"}, {"result", "ok"}}), 2);
  EXPECT_GE(sampleValue(after, "emberd_bytes_written_total", json::object()), 41 << 20);
  EXPECT_EQ(sampleValue(after, "emberd_queue_length", {{"waiting_for", "writer"}}), 0);
  for (const char* result : {"ok", "failed", "dropped"}) {
    EXPECT_EQ(sampleValue(after, "emberd_webhook_deliveries_total", {{"result", result}}), 0)
        << result << ": no webhook configured";
  }
  // Both jobs got the writer: their waits are in the histogram, counted cumulatively.
  EXPECT_EQ(sampleValue(after, "emberd_queue_wait_seconds_count", json::object()), 2);
  EXPECT_EQ(sampleValue(after, "emberd_queue_wait_seconds_bucket", {{"le", "+Inf"}}), 2);
  EXPECT_GT(sampleValue(after, "emberd_queue_wait_seconds_sum", json::object()), 0);
  double below = 0;
  for (const json& sample : after) {
    if (sample["name"] != "emberd_queue_wait_seconds_bucket") continue;
    EXPECT_GE(sample["value"].get<double>(), below) << "cumulative: " << sample.dump();
    below = sample["value"].get<double>();
  }
  // The parser names a counter's family without "_total"; a family without samples (no tool
  // failed) has no entry.
  for (const char* family :
       {"emberd_writers", "emberd_readers", "emberd_jobs", "emberd_bytes_written",
        "emberd_spool_bytes", "emberd_spool_limit_bytes", "emberd_connections",
        "emberd_queue_length", "emberd_webhook_deliveries", "emberd_queue_wait_seconds"}) {
    bool present = false;
    for (const json& sample : after) present = present || sample["family"] == family;
    EXPECT_TRUE(present) << family;
  }
  const json done = status();
  EXPECT_TRUE(done["writers"][0]["job"].is_null()) << done.dump(2);
  ASSERT_EQ(done["history"].size(), 2u) << done.dump(2);
  EXPECT_EQ(done["history"][0]["kind"], "data");
  EXPECT_EQ(done["history"][0]["result"], "ok");
  EXPECT_EQ(done["history"][0]["message"], "OK");
  EXPECT_TRUE(done["history"][0]["reason"].is_null());
  EXPECT_EQ(done["history"][0]["copies_done"], 1);
  EXPECT_EQ(done["history"][0]["id"], first["queue"][0]["id"]) << "the newest first";
  EXPECT_EQ(done["history"][0]["ok"], true);
  EXPECT_TRUE(done["history"][0]["failure"].is_null()) << done.dump(2);
  for (const char* key :
       {"writers", "readers", "connections", "spool", "queue", "history", "server"}) {
    EXPECT_TRUE(done.contains(key)) << key;
  }
}

/// A burn with verification at 0.2 MB/s, where the tools report a megabyte every five
/// seconds.
class StatusDocumentsSlowBurnTest : public StatusDocumentsTest {
 protected:
  double rate() const override { return 0.2; }
};

/// What one look at the writer showed: when (seconds since the first look), the phase and
/// the time left (-1 for null).
struct Look {
  double at;
  std::string phase;
  long long eta;
};

/// Checks the looks of `phase` that show a time left: it falls from the first to the last,
/// never stands still for more than a second while above 0, and never rises by more than the
/// rounding of a new report.
void expectFallingTimeLeft(const std::vector<Look>& looks, const std::string& phase) {
  std::vector<Look> shown;
  for (const Look& look : looks) {
    if (look.phase == phase && look.eta >= 0) shown.push_back(look);
  }
  ASSERT_GE(shown.size(), 3u) << phase;
  EXPECT_LT(shown.back().eta, shown.front().eta) << phase;
  size_t sameSince = 0;
  for (size_t i = 1; i < shown.size(); ++i) {
    EXPECT_LE(shown[i].eta, shown[i - 1].eta + 1) << phase << " at " << shown[i].at;
    if (shown[i].eta != shown[sameSince].eta) sameSince = i;
    if (shown[i].eta > 0) {
      // Looks half a second apart: a whole second of the same value is at most three looks;
      // a loaded machine only spaces them further.
      EXPECT_LE(i - sameSince, 2u) << phase << " stands at " << shown[i].eta << " from "
                                   << shown[sameSince].at << " to " << shown[i].at;
    }
  }
}

TEST_F(StatusDocumentsSlowBurnTest, TheTimeLeftCountsDownAndThePhasesFollowTheTools) {
  ProtocolClient burner = clientWithFile(3);
  ASSERT_TRUE(burner.command("setVerify").ok()) << logText();
  burner.sendLine("burnSession");

  std::vector<Look> looks;
  const auto first = std::chrono::steady_clock::now();
  bool verified = false;
  for (int round = 0; round < kPollRounds * 2 && !verified; ++round) {
    const json document = status();
    const json& job = document["writers"][0]["job"];
    const double at =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
    const std::string phase = job.is_null() ? "none" : job["phase"].get<std::string>();
    const long long eta =
        job.is_null() || job["eta_seconds"].is_null() ? -1 : job["eta_seconds"].get<long long>();
    looks.push_back(Look{at, phase, eta});
    // Done once the verifier ran and the writer went on to something else.
    verified = phase != "verifying" && std::any_of(looks.begin(), looks.end(), [](const Look& l) {
                 return l.phase == "verifying";
               });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  std::string seen;
  for (const Look& look : looks) {
    if (seen.empty() || seen.substr(seen.rfind(' ') + 1) != look.phase) seen += " " + look.phase;
  }
  EXPECT_NE(seen.find(" writing fixating verifying"), std::string::npos) << seen;
  expectFallingTimeLeft(looks, "writing");
  expectFallingTimeLeft(looks, "verifying");
  test_support::setSimulatorRate(tree.simDir, 0);
  EXPECT_EQ(burner.readReply().final, "OK cdrecord success") << logText();
}

/// With showUsers off the JSON names nobody.
class StatusDocumentsHiddenUsersTest : public StatusDocumentsTest {
 protected:
  double rate() const override { return 0; }
  std::vector<std::string> extraConfig() const override {
    std::vector<std::string> lines = StatusDocumentsTest::extraConfig();
    lines.push_back("showUsers=off");
    return lines;
  }
};

TEST_F(StatusDocumentsHiddenUsersTest, UsersAndPeersAreNull) {
  ProtocolClient client = clientWithFile(1);
  EXPECT_EQ(client.command("burnSession").final, "OK cdrecord success") << logText();
  const json document = status();
  ASSERT_EQ(document["history"].size(), 1u) << document.dump(2);
  EXPECT_TRUE(document["history"][0]["user"].is_null());
  EXPECT_TRUE(document["history"][0]["peer"].is_null());
  EXPECT_EQ(document["server"]["show_users"], false);
}

}  // namespace
}  // namespace emberd

namespace emberd {
namespace {

/// The registry's jobs as the documents show them, at the full speed of the simulator.
class JobDocumentsTest : public StatusDocumentsTest {
 protected:
  void SetUp() override {
    test_support::writeFile(tree.configDir / "accounts", "anna:cEF9r22zHbg:anna@example.org\n");
    StatusDocumentsTest::SetUp();
  }
  double rate() const override { return 0; }
  std::vector<std::string> extraConfig() const override {
    std::vector<std::string> lines = StatusDocumentsTest::extraConfig();
    lines.push_back("ejectOnReservation=off");  // a medium put in stays for the next job
    return lines;
  }
};

TEST_F(JobDocumentsTest, TheOwnerIsTheAccountOnceLoggedInElseTheUserWord) {
  test_support::setSimulatorRate(tree.simDir, 1);  // the first burn writes while we look
  ProtocolClient account = loggedIn();
  EXPECT_TRUE(account.command("user burner root").ok()) << logText();
  EXPECT_TRUE(account.command("newSession").ok()) << logText();
  EXPECT_TRUE(putFile(account, "data/file.bin", std::string(20 << 20, 'x')).ok()) << logText();
  account.sendLine("burnSession");
  ASSERT_TRUE(readUntil(account, "HINT Track 01:")) << logText();
  ProtocolClient anonymous = clientWithFile(1);  // says "user burner anna", has no account
  EXPECT_TRUE(anonymous.command("user burner bob").ok());
  anonymous.sendLine("burnSession");

  const json both = statusWhen([](const json& document) {
    return !document["writers"][0]["job"].is_null() && !document["queue"].empty();
  });
  EXPECT_EQ(both["writers"][0]["job"]["user"], "anna") << both.dump(2);
  EXPECT_EQ(both["queue"][0]["user"], "bob") << both.dump(2);
  test_support::setSimulatorRate(tree.simDir, 0);
  EXPECT_EQ(account.readReply().final, "OK cdrecord success") << logText();
  EXPECT_EQ(anonymous.readReply().final, "OK cdrecord success") << logText();
  const json done = status();
  ASSERT_EQ(done["history"].size(), 2u) << done.dump(2);
  EXPECT_EQ(done["history"][0]["user"], "bob");
  EXPECT_EQ(done["history"][1]["user"], "anna");
}

TEST_F(JobDocumentsTest, AFailedJobKeepsItsRealSizeAndTheSentenceTheClientIsTold) {
  ProtocolClient client = clientWithFile(1);
  ASSERT_TRUE(client.command("setMedium DVD+R").ok()) << logText();
  const Reply failed = client.command("burnSession");  // a CD-R is in the writer
  ASSERT_EQ(failed.final.rfind("ERR ", 0), 0u) << failed.final;
  const json done = status();
  ASSERT_EQ(done["history"].size(), 1u) << done.dump(2);
  const json& entry = done["history"][0];
  EXPECT_EQ(entry["result"], "failed");
  EXPECT_EQ(entry["bytes"], 0) << "nothing was written";
  EXPECT_EQ(entry["reason"],
            "the writer holds a CD, but the job asks for a DVD (" + failed.final.substr(4) + ")")
      << entry.dump(2);
  EXPECT_EQ(entry["copies_done"], 0);
}

TEST_F(JobDocumentsTest, TheHistoryAndTheJobIdsOutliveARestart) {
  int lastId = 0;
  for (int job = 0; job < 3; ++job) {
    ProtocolClient client = clientWithFile(1);
    ASSERT_EQ(client.command("burnSession").final, "OK cdrecord success") << logText();
  }
  const json before = status();
  ASSERT_EQ(before["history"].size(), 3u) << before.dump(2);
  lastId = before["history"][0]["id"];
  daemon->stop();
  ASSERT_TRUE(daemon->start(port)) << logText();

  const json after = status();
  ASSERT_EQ(after["history"].size(), 3u) << after.dump(2);
  EXPECT_EQ(after["history"], before["history"]);
  HTTPReply asked = httpGet(port, "/status.json?history=1");
  ASSERT_EQ(asked.status, 200);
  EXPECT_EQ(json::parse(asked.body)["history"].size(), 1u);
  ProtocolClient client = clientWithFile(1);
  ASSERT_EQ(client.command("burnSession").final, "OK cdrecord success") << logText();
  EXPECT_EQ(status()["history"][0]["id"], lastId + 1) << "no id comes again";
}

TEST_F(JobDocumentsTest, BlankJobsAreInTheHistoryAndTheCounters) {
  ProtocolClient client = connectOk();
  ASSERT_EQ(client.command("blank fast").final.rfind("ERR ", 0), 0u) << "a CD-R is not blanked";
  ASSERT_TRUE(test_support::insertDisc(tree.simDir, "/dev/scd1", "cd-rw"));
  ASSERT_EQ(client.command("blank fast").final, "OK cdrecord success") << logText();
  const json done = status();
  ASSERT_EQ(done["history"].size(), 2u) << done.dump(2);
  EXPECT_EQ(done["history"][0]["kind"], "blank");
  EXPECT_EQ(done["history"][0]["result"], "ok");
  EXPECT_EQ(done["history"][1]["result"], "failed");
  EXPECT_GT(done["history"][0]["id"].get<int>(), done["history"][1]["id"].get<int>());
  const json counters = metrics();
  EXPECT_EQ(sampleValue(counters, "emberd_jobs_total", {{"kind", "blank"}, {"result", "ok"}}), 1);
  EXPECT_EQ(sampleValue(counters, "emberd_jobs_total", {{"kind", "blank"}, {"result", "failed"}}),
            1);
}

}  // namespace
}  // namespace emberd
