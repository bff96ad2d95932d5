// The status page, the About and configuration pages and the status port, asked over HTTP of
// the real daemon, with the project's own pages installed as its web root.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/DaemonFixture.h"
#include "support/DriveSimulator.h"
#include "support/Polling.h"
#include "support/WebClient.h"

namespace emberd {
namespace {

using test_support::DaemonTest;
using test_support::httpGet;
using test_support::HTTPReply;
using test_support::httpRequest;

// Plain, case-sensitive substring search, so the markup in the expectations below must match the
// page byte for byte, attributes and quotes included.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

/// A daemon whose log directory holds a sessions statistics file from an earlier run.
class StatusPageTest : public DaemonTest {
 protected:
  void SetUp() override {
    // Both records matter to the tests: one success of 3145728000 bytes (3000 * 1048576) and one
    // failure whose user and message carry markup. Changing a record shifts the row numbers,
    // totals and escaping checked below.
    std::ofstream(tree.logDir / "sessions")
        << "20240301 09:00:00 alice                00:05:00 00:03:00 3145728000 S OK\n"
        << "20240302 10:00:00 <b>mallory</b>       00:01:00 00:01:00       2048 S "
           "Cannot_<script>alert(1)</script>\n";
    // The statistics file has to be written before the base set-up brings the daemon up, because
    // the tests expect its records among the loaded history. The pages can follow afterwards,
    // since no page is asked for before the test body.
    DaemonTest::SetUp();
    test_support::installWebroot(tree);
  }
};

TEST_F(StatusPageTest, StatusPageShowsEveryTableTranslated) {
  // The three addresses must lead to the same status page, so the full set of checks runs for each
  // of them.
  for (const char* uri : {"/status.html", "/", "/index.html"}) {
    HTTPReply reply = httpGet(port, uri);
    ASSERT_EQ(reply.status, 200) << uri << "\n" << reply.raw << logText();
    const std::string& page = reply.body;
    EXPECT_EQ(reply.headers["Content-Type"], "text/html") << uri;
    // Every marker, variable and key is filled in.
    for (const char* left : {"<!-- writers -->", "<!-- CDROMs -->", "<!-- connects -->",
                             "<!-- sessions -->", "<!-- store -->", "<!-- statistics -->", "<i18n>",
                             "@PRODUCT@", "@STATUSNO@", "@VERSION@", "<time/>"}) {
      // A marker still in the text means its table or value was not substituted. The positive
      // checks below then show that something was put in its place.
      EXPECT_FALSE(contains(page, left)) << uri << ": " << left;
    }
    EXPECT_TRUE(contains(page, "<style>")) << "the head fragment";
    EXPECT_TRUE(contains(page, "href=\"/about.html\"")) << "the header fragment";
    EXPECT_TRUE(contains(page, "<footer>")) << "the footer fragment";
    EXPECT_TRUE(contains(page, "bgcolor=\"#ffffff\">1</td>")) << page;  // first writer row
    EXPECT_TRUE(contains(page, ">free</td>")) << page;
    EXPECT_TRUE(contains(page, ">Connections</td>"));
    EXPECT_TRUE(contains(page, " MB per project</td>"));
    EXPECT_TRUE(contains(page, ">GB written</td>"));
    EXPECT_TRUE(contains(page, "href=\"/status.html?interval=30\""));
    // Without an interval in the address the page must not reload by itself;
    // RefreshChoiceReloadsTheSamePage covers the other case.
    EXPECT_FALSE(contains(page, "http-equiv=\"Refresh\""));
  }
}

TEST_F(StatusPageTest, HistoryFromTheStatisticsFileIsShownEscaped) {
  std::string page = httpGet(port, "/status.html").body;
  EXPECT_TRUE(contains(page, ">alice</td>")) << page;
  EXPECT_TRUE(contains(page, ">3145728000</td>"));
  EXPECT_TRUE(contains(page, "&lt;b&gt;mallory&lt;/b&gt;"));
  EXPECT_TRUE(contains(page, "Cannot_&lt;script&gt;alert(1)&lt;/script&gt;"));
  // Searches the whole page, not just the history table, so a script element in the installed page
  // or its fragments would fail this too.
  EXPECT_FALSE(contains(page, "<script>"));
  EXPECT_FALSE(contains(page, "<b>mallory"));
  // The failed record is the later one in the file but has to come first on the page. Had the name
  // been missing, find would give npos, the largest value, and the comparison would fail; the
  // other name is already checked above.
  EXPECT_LT(page.find("mallory"), page.find(">alice</td>")) << "newest first";
  // One earlier success of 3000 MB: none since start, 2 whole GB in total.
  EXPECT_TRUE(contains(page,
                       ">Sessions</td><td bgcolor=\"#ffffff\">0</td>"
                       "<td bgcolor=\"#ffffff\">1</td>"))
      << page;
  // The first cell counts since the start, the second includes the loaded file. 3000 MB / 1024 is
  // 2.93, shown as 2 because only whole gigabytes count.
  EXPECT_TRUE(contains(page,
                       ">GB written</td><td bgcolor=\"#ffffff\">0</td>"
                       "<td bgcolor=\"#ffffff\">2</td>"));
}

TEST_F(StatusPageTest, GermanClientsGetTheGermanTexts) {
  std::string page = httpGet(port, "/status.html", "de, en").body;
  EXPECT_TRUE(contains(page, ">frei</td>")) << page;
  EXPECT_TRUE(contains(page, ">Verbindungen</td>"));
  EXPECT_TRUE(contains(page, "Letzte Sitzungen"));
  EXPECT_TRUE(contains(page, "höchstens"));
  // The language named first gets no page of its own here, so the answer has to be the English
  // text, the next one in the list.
  std::string english = httpGet(port, "/status.html", "fr, en").body;
  EXPECT_TRUE(contains(english, ">free</td>"));
}

TEST_F(StatusPageTest, RefreshChoiceReloadsTheSamePage) {
  std::string page = httpGet(port, "/status.html?interval=30").body;
  // The reload target is an absolute URL with the host and port that were asked, and it repeats
  // the query. Without the interval in it, the page would reload once and then stop.
  EXPECT_TRUE(contains(page, "<meta http-equiv=\"Refresh\" content=\"30; url=http://127.0.0.1:" +
                                 std::to_string(port) + "/status.html?interval=30\">"))
      << page;
}

TEST_F(StatusPageTest, HeadAnswersWithThePageLengthOnly) {
  HTTPReply head = httpRequest(port, "HEAD", "/about.html");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  // The header must be present although no body follows; only its presence is checked, not its
  // value.
  EXPECT_FALSE(head.headers["Content-Length"].empty()) << head.raw;
}

TEST_F(StatusPageTest, AboutPageNamesTheProductAndTheToolsInUse) {
  HTTPReply reply = httpGet(port, "/about.html");
  ASSERT_EQ(reply.status, 200) << reply.raw;
  const std::string& page = reply.body;
  // Position 0 means the document type is the very first thing in the body; even a blank line
  // before it would fail.
  EXPECT_EQ(page.find("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\""), 0u)
      << page;
  EXPECT_TRUE(contains(page, "<title>Emberd - About</title>"));
  EXPECT_TRUE(contains(page, "<h1 align=\"center\">Emberd "));
  EXPECT_TRUE(contains(page, "The local Emberd uses"));
  EXPECT_TRUE(contains(page, "<style>")) << "the head fragment";
  EXPECT_FALSE(contains(page, "<i18n>"));
  // The closing tags show that the page was sent through to its end.
  EXPECT_TRUE(contains(page, "</body>\n</html>\n")) << page;
}

TEST_F(StatusPageTest, GermanAboutPageHasNoEnglishSentences) {
  HTTPReply reply = httpGet(port, "/about.html", "de");
  ASSERT_EQ(reply.status, 200) << reply.raw;
  const std::string& page = reply.body;
  for (const char* english :
       {"Built on the standard CD and DVD tools", "from vorbis-tools", "the Emberd developers"}) {
    EXPECT_FALSE(contains(page, english)) << english << "\n" << page;
  }
  // The absence checks above would also pass on an empty page, so one German sentence has to be
  // there.
  EXPECT_TRUE(contains(page, "Gebaut auf den üblichen CD- und DVD-Werkzeugen")) << page;
}

TEST_F(StatusPageTest, FooterLinksStayOnTheServerThatServedThePage) {
  for (const char* uri : {"/status.html", "/about.html", "/config.html"}) {
    const std::string page = httpGet(port, uri).body;
    // A link to localhost would send a reader on another machine to that machine instead of this
    // server.
    EXPECT_FALSE(contains(page, "http://localhost/")) << uri << "\n" << page;
  }
}

TEST_F(StatusPageTest, ConfigurationPageListsTheValuesInForce) {
  HTTPReply reply = httpGet(port, "/config.html");
  ASSERT_EQ(reply.status, 200) << reply.raw;
  EXPECT_TRUE(contains(reply.body, "portNo = " + std::to_string(port) + "<br>")) << reply.body;
  EXPECT_TRUE(contains(reply.body, "<h1># Configuration of Emberd</h1>"));
  EXPECT_TRUE(contains(reply.body, "<style>")) << "the head fragment";
  // The page leaves some settings out. As this is a substring search, a listed key that merely
  // ends in "user" would match as well.
  EXPECT_FALSE(contains(reply.body, "user = "));
}

TEST_F(StatusPageTest, TranslationTablesAndPrivateFilesAreNotServed) {
  // The last address climbs above the web root. Each gets the plain 404 of a page that does not
  // exist.
  for (const char* uri : {"/messages", "/messages_de", "/config", "/accounts", "/../etc"}) {
    EXPECT_EQ(httpGet(port, uri).status, 404) << uri;
  }
}

/// A daemon with a webhook, logging all it logs.
class WebhookConfigurationTest : public StatusPageTest {
 protected:
  std::vector<std::string> extraConfig() const override {
    return {"webhookURL=https://hooks.example.org/in", "webhookSecret=s3cr3t-never-shown",
            "logLevel=5"};
  }
};

TEST_F(WebhookConfigurationTest, PageShowsTheURLAndNeitherPageNorLogTheSecret) {
  HTTPReply reply = httpGet(port, "/config.html");
  ASSERT_EQ(reply.status, 200) << reply.raw;
  EXPECT_TRUE(contains(reply.body, "webhookURL = https://hooks.example.org/in<br>")) << reply.body;
  // Searches for the beginning of the secret only, so a value shown cut short is found too.
  EXPECT_FALSE(contains(reply.body, "s3cr3t")) << reply.body;
  EXPECT_FALSE(contains(reply.body, "webhookSecret")) << reply.body;
  // Asked before the log is read, so that whatever this request logs is part of the text searched
  // next.
  EXPECT_EQ(httpGet(port, "/metrics").status, 200);
  EXPECT_FALSE(contains(logText(), "s3cr3t")) << logText();
}

class StatusAfterBurnTest : public StatusPageTest {
 protected:
  void SetUp() override {
    // The simulated drives are laid out before the base set-up starts the daemon. If this fails,
    // the assertion leaves SetUp and googletest skips the test body.
    ASSERT_EQ(test_support::driveSimulator(
                  tree.simDir, {"init", tree.simDir.string(), "--writers", "1", "--readers", "1"})
                  .status,
              0);
    StatusPageTest::SetUp();
  }
  std::vector<std::string> extraConfig() const override {
    // With ejectOnReservation off, the disc the test inserts beforehand stays in the drive for the
    // job.
    return {"waitForCD=1", "ejectOnReservation=off", "verify=off"};
  }
};

TEST_F(StatusAfterBurnTest, FinishedBurnIsAddedToTheHistoryAndTheStatistics) {
  ASSERT_TRUE(test_support::insertDisc(tree.simDir, "drive1", "cd-r"));
  test_support::ProtocolClient client = connectOk();
  ASSERT_EQ(client.command("newSession").final, "OK ");
  const std::string content(4096, 'x');
  // The announced size must equal the number of raw bytes sent next, here 4096, and the reply is
  // read only after they are sent.
  client.sendLine("putFile data.bin " + std::to_string(content.size()) + " 644 0");
  client.sendRaw(content);
  ASSERT_EQ(client.readReply().final, "OK file stored");
  ASSERT_EQ(client.command("burnSession").final, "OK cdrecord success") << logText();

  std::string page = httpGet(port, "/status.html").body;
  // Finds the row by its number cell: two records were loaded, so this burn is number 3. The
  // search takes the first such cell on the page, which works while no drive table reaches a third
  // row; the simulator has one writer and one reader.
  std::size_t newest = page.find("<td bgcolor=\"#ffffff\">3</td>");  // after the two loaded
  ASSERT_NE(newest, std::string::npos) << page;
  // Cuts the text from that cell to the end of its row, so the checks below cannot be met by an
  // older entry.
  std::string row = page.substr(newest, page.find("</tr>", newest) - newest);
  EXPECT_NE(row.find("@127.0.0.1</td>"), std::string::npos) << row;
  EXPECT_NE(row.find(">OK</td>"), std::string::npos) << row;
  // One session since the start, and two in total with the loaded success; the loaded failure is
  // not counted.
  EXPECT_TRUE(contains(page,
                       ">Sessions</td><td bgcolor=\"#ffffff\">1</td>"
                       "<td bgcolor=\"#ffffff\">2</td>"))
      << page;
  EXPECT_TRUE(contains(page, ">free</td>")) << "the writer is given back";
}

// ---- Retrying a broken configuration ------------------------------------------------------

class BrokenConfigurationTest : public DaemonTest {
 protected:
  std::vector<std::string> extraConfig() const override {
    return {"spoolDir=" + missingSpool().string()};
  }
  void SetUp() override {
    DaemonTest::SetUp();
    test_support::installWebroot(tree);
  }
  // Only names the path. SetUp must not create it, as the missing directory is the configuration
  // error under test.
  std::filesystem::path missingSpool() const { return tree.root / "later-spool"; }
};

TEST_F(BrokenConfigurationTest, StatusPageShowsTheErrorUntilItIsFixed) {
  std::string broken = httpGet(port, "/status.html").body;
  EXPECT_TRUE(contains(broken, "<h2>Server Configuration Error</h2>")) << broken;
  EXPECT_TRUE(contains(broken, "<h3>spoolDir")) << broken;
  EXPECT_TRUE(contains(broken, "<h3>Reload this page to try again!</h3>"));
  EXPECT_FALSE(contains(broken, ">free</td>")) << "no tables while the error stands";
  // Uses connect with a reply instead of connectOk, because the refusal is the expected outcome
  // here.
  test_support::Reply refused;
  connect(&refused);
  EXPECT_TRUE(refused.err()) << refused.final;

  // The administrator creates the directory and reloads the page.
  std::filesystem::create_directories(missingSpool());
  // Replaces the mode left by the umask with exactly the owner's read, write and search rights.
  std::filesystem::permissions(missingSpool(), std::filesystem::perms::owner_all);
  // This request itself makes the daemon try the configuration again; it is not restarted in
  // between.
  std::string fixed = httpGet(port, "/status.html").body;
  EXPECT_FALSE(contains(fixed, "Server Configuration Error")) << fixed;
  EXPECT_TRUE(contains(fixed, ">free</td>")) << fixed;
  EXPECT_TRUE(contains(fixed, " MB per project</td>")) << "the new store";
  connectOk();  // clients are served again
}

// ---- Keeping the configuration from the network ------------------------------------------

class HiddenConfigurationTest : public StatusPageTest {
 protected:
  std::vector<std::string> extraConfig() const override { return {"showConfig=off"}; }
};

TEST_F(HiddenConfigurationTest, ConfigurationPageIsNotThereAndTheStatusPageStillIs) {
  HTTPReply page = httpGet(port, "/config.html");
  EXPECT_EQ(page.status, 404) << page.raw;
  // The error page must not give away the spool path either.
  EXPECT_FALSE(contains(page.body, tree.spoolDir.string())) << page.body;
  HTTPReply status = httpGet(port, "/status.html");
  EXPECT_EQ(status.status, 200);
  EXPECT_TRUE(contains(status.body, ">free</td>")) << status.body;
}

class HiddenBrokenConfigurationTest : public BrokenConfigurationTest {
 protected:
  // Replaces the inherited list instead of extending it, so the spoolDir line that causes the
  // error has to be repeated.
  std::vector<std::string> extraConfig() const override {
    return {"spoolDir=" + missingSpool().string(), "showConfig=off"};
  }
};

TEST_F(HiddenBrokenConfigurationTest, StatusPageShowsTheErrorWithoutTheServersPaths) {
  std::string broken = httpGet(port, "/status.html").body;
  EXPECT_TRUE(contains(broken, "<h2>Server Configuration Error</h2>")) << broken;
  // In place of the details the page names the command that reports them on the server.
  EXPECT_TRUE(contains(broken, "Emberd --check-config")) << broken;
  EXPECT_FALSE(contains(broken, missingSpool().string())) << broken;
  // The wider of the two checks: the missing spool lies below this root, so its path would be
  // caught here as well.
  EXPECT_FALSE(contains(broken, tree.root.string())) << broken;
}

// ---- Status port -------------------------------------------------------------------------------

class StatusPortTest : public DaemonTest {
 protected:
  std::vector<std::string> extraConfig() const override {
    return {"statusPortNo=" + std::to_string(statusPort), "debug=StatusServer"};
  }
  /// The first request, sent once the status thread listens: it binds after its "started"
  /// line, so a refused connection is tried again (bounded).
  HTTPReply requestWhenListening(const std::string& uri, const std::string& host) {
    // EXPECT rather than ASSERT, since a googletest ASSERT cannot be used in a function that
    // returns a value. After a failure here the request is still tried.
    EXPECT_TRUE(waitForLog("Status::Status()")) << logText();
    auto deadline = std::chrono::steady_clock::now() + test_support::kPatience;
    while (true) {
      try {
        return httpRequest(statusPort, "GET", uri, {"Host: " + host});
      } catch (const std::runtime_error&) {
        // The deadline is looked at only after a failed attempt, so there is at least one try.
        // Past it, the last exception goes on to the test; the loop has no other way out than this
        // and the return.
        if (std::chrono::steady_clock::now() > deadline) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling the port
      }
    }
  }

  // Chosen when the fixture is constructed, which is before SetUp runs, so extraConfig already
  // sees the final number.
  int statusPort = test_support::freePort();
};

TEST_F(StatusPortTest, AnyRequestIsRedirectedToTheStatusPage) {
  HTTPReply reply = requestWhenListening("/whatever", "burner.example");
  EXPECT_EQ(reply.status, 301) << reply.raw;
  // The host comes from the request's Host header and the port is the daemon's main one; the
  // requested path is dropped.
  EXPECT_EQ(reply.headers["Location"], "http://burner.example:" + std::to_string(port));
}

TEST_F(StatusPortTest, SilentConnectionCostsNothingAndTheNextRequestIsServed) {
  // Besides its own check, this makes sure the port is listening: the silent client below connects
  // without any retry.
  HTTPReply first = requestWhenListening("/", "a");
  ASSERT_EQ(first.status, 301);
  {
    test_support::ProtocolClient silent(statusPort);
    // Closes only the sending side. The server sees the end of input without a request, while the
    // client can still notice the server closing the connection.
    shutdown(silent.fd(), SHUT_WR);
    EXPECT_TRUE(silent.closedByServer());
  }
  EXPECT_TRUE(waitForLog("Exception: method expected")) << logText();
  // Sent without a retry, so the status thread must have outlived the exception. The different
  // host shows that the answer belongs to this request.
  EXPECT_EQ(httpRequest(statusPort, "GET", "/", {"Host: b"}).headers["Location"],
            "http://b:" + std::to_string(port));
}

}  // namespace
}  // namespace emberd
