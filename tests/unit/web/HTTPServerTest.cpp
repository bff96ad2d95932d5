// Tests of HTTPServer: routing and the refusal of private files however the path is spelt, the
// generated pages, variables, languages and translations, and what other methods and missing files
// get.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <new>
#include <regex>
#include <string>

#include "WebTestSupport.h"
#include "foundation/BuildConstants.h"
#include "foundation/Exception.h"
#include "foundation/FileCache.h"
#include "foundation/FileHandle.h"
#include "foundation/Log.h"
#include "net/Socket.h"
#include "support/CapturedLog.h"
#include "support/Polling.h"
#include "support/ThrownMessage.h"
#include "web/HTTPServer.h"

namespace emberd {
namespace {

using test_support::bodyOf;
using test_support::messageOf;
using test_support::openDescriptorCount;
using test_support::readAll;
using test_support::statusLineOf;
using test_support::TemporaryConfigDir;
using test_support::writeAll;

/// A web root with a status page and the fragments pages need; one request per call.
class HTTPServerTest : public ::testing::Test {
 protected:
  // head, header and footer may be empty but have to exist, since a page whose fragment is missing
  // is answered with 404. The private files contain "secret" or "portNo", the words by which a
  // leak would show in an answer.
  void SetUp() override {
    dir.write("status.html",
              "<html><head></head><body>status @STATUSNO@ on @SERVER@</body></html>");
    dir.write("head", "");
    dir.write("header", "");
    dir.write("footer", "");
    dir.write("accounts", "secret");
    dir.write("accounts.settings", "anna: admin=on secret\n");
    dir.write("config", "portNo=1");
    dir.write("config.html", "<html><!-- config --></html>");
    dir.write("export/x", "exported");
    dir.write("messages_de", "Projects = Projekte\n");
    dir.write("plain.txt", "plain text");
  }

  /// Sends `request` and returns the whole response; `outcome` receives run()'s result.
  std::string exchange(const std::string& request, HTTPServer::Outcome* outcome = nullptr) {
    // The client's end is fds[1] and the server gets fds[0]. Everything runs on one thread: the
    // request waits in the socket's buffer until run() reads it, and the answer waits there until
    // it is read below.
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return "";
    writeAll(fds[1], request);
    {
      // The server and its socket live in a block so that they are gone before the answer is read.
      // The test itself closes only fds[1].
      Socket socket(fds[0], 0);
      HTTPServer server(&socket);
      HTTPServer::Outcome result = server.run();
      if (outcome) *outcome = result;
    }
    std::string response = readAll(fds[1]);
    ::close(fds[1]);
    return response;
  }

  // Each line in `headers` has to bring its own CR LF. The one added here is the empty line that
  // ends the request.
  std::string get(const std::string& uri, const std::string& headers = "") {
    return exchange("GET " + uri + " HTTP/1.0\r\n" + headers + "\r\n");
  }

  TemporaryConfigDir dir;
};

TEST_F(HTTPServerTest, RootAndIndexServeTheStatusPage) {
  // SetUp writes no index.html, so the first two addresses can succeed only by being mapped to the
  // status page.
  for (const char* uri : {"/", "/index.html", "/status.html"}) {
    std::string response = get(uri);
    EXPECT_EQ(statusLineOf(response), "HTTP/1.0 200 OK") << uri;
    EXPECT_NE(bodyOf(response).find("status "), std::string::npos) << uri;
  }
}

TEST_F(HTTPServerTest, RoutingRefusesPrivateFilesHoweverThePathIsSpelled) {
  // The list varies the spelling: doubled slashes, "." and ".." segments, an escaped dot, a
  // missing first slash. A check that compared the raw URI with "/accounts" would let most of them
  // through.
  const char* refused[] = {
      "/accounts",  "//accounts",  "/./accounts",    "/.//accounts",        "///accounts",
      "/config",    "//config",    "/./config",      "/configuration.html", "/export/x",
      "//export/x", "/./export/x", "/messages_de",   "//messages_de",       "/a/../accounts",
      "accounts",   "/x/..",       "/.%2e/accounts", "/accounts.settings",  "//accounts.settings",
  };
  for (const char* uri : refused) {
    std::string response = get(uri);
    EXPECT_EQ(statusLineOf(response), "HTTP/1.0 404 Not Found") << uri;
    // The status alone is not enough, as a refusal could still carry the file's content in its
    // body.
    EXPECT_EQ(response.find("secret"), std::string::npos) << uri;
    EXPECT_EQ(response.find("portNo"), std::string::npos) << uri;
  }
}

TEST_F(HTTPServerTest, ConfigurationFileIsRefusedUnderItsOwnName) {
  delete config.configFile;
  // The refused name comes from the configuration here and not from a fixed list. The old string
  // is deleted first because the pointer owns it, and the file does exist, so the 404 is a refusal
  // and not a missing file.
  config.configFile = new String((dir.root + "/emberd.conf").c_str());
  dir.write("emberd.conf", "portNo=1");
  EXPECT_EQ(statusLineOf(get("/emberd.conf")), "HTTP/1.0 404 Not Found");
  EXPECT_EQ(statusLineOf(get("//emberd.conf")), "HTTP/1.0 404 Not Found");
}

TEST_F(HTTPServerTest, NormalisationCollapsesSlashesAndDropsDotSegments) {
  // A "." at the end goes but its slash stays, which keeps "/a/." a directory. ".b" is a name and
  // not a dot segment. From the question mark on nothing is changed, so "a//b" in the query keeps
  // both slashes.
  const std::pair<const char*, const char*> cases[] = {
      {"//a///b", "/a/b"},
      {"/./a/./b", "/a/b"},
      {"/.//a", "/a"},
      {"/a/.", "/a/"},
      {"/a/.b", "/a/.b"},
      {"/status.html?interval=3", "/status.html?interval=3"},
      {"//x?a//b", "/x?a//b"},
      {"/", "/"},
      {"", ""},
  };
  for (const auto& [uri, normal] : cases) {
    EXPECT_STREQ(HTTPServer::normalizePath(String(uri)).cString(), normal) << uri;
  }
}

TEST_F(HTTPServerTest, ConfigPageGetsTheGeneratedConfiguration) {
  std::string body = bodyOf(get("/config.html"));
  // SetUp's config.html consists of little more than this marker, so its absence shows that it was
  // replaced.
  EXPECT_EQ(body.find("<!-- config -->"), std::string::npos);
  EXPECT_NE(body.find("Configuration of Emberd"), std::string::npos);
}

TEST_F(HTTPServerTest, IntervalQueryAddsARefreshToTheSameHostAndPort) {
  // The host is taken from the client's header but the port from the configuration, so the 9 in
  // "myhost:9" does not appear in the refresh address. An interval of 0 adds no refresh at all.
  std::string body = bodyOf(get("/status.html?interval=30", "Host: myhost:9\r\n"));
  std::string refresh = "<meta http-equiv=\"Refresh\" content=\"30; url=http://myhost:" +
                        std::to_string(config.getActiveInt(key::portNo)) +
                        "/status.html?interval=30\">";
  EXPECT_NE(body.find(refresh), std::string::npos) << body;
  EXPECT_EQ(bodyOf(get("/status.html?interval=0")).find("Refresh"), std::string::npos);
}

TEST_F(HTTPServerTest, HostHeaderIsEscapedOnThePageAndAbsentHostLeavesTheVariable) {
  // The host is text chosen by the client and ends up in HTML, so its special characters have to
  // arrive as entities. Without a Host header there is no value, and @SERVER@ stays on the page as
  // it is.
  std::string body = bodyOf(get("/status.html", "Host: <script>\"&\r\n"));
  EXPECT_NE(body.find("on &lt;script&gt;&quot;&amp;"), std::string::npos) << body;
  EXPECT_EQ(body.find("<script>"), std::string::npos);
  EXPECT_NE(bodyOf(get("/status.html")).find("on @SERVER@"), std::string::npos);
}

TEST_F(HTTPServerTest, LanguageVariantsFollowAcceptLanguage) {
  dir.write("status_de.html", "<html>deutsch</html>");
  EXPECT_NE(bodyOf(get("/status.html", "Accept-Language: de, en\r\n")).find("deutsch"),
            std::string::npos);
  // There is no status_fr.html, so the French wish is passed over and the plain page answers.
  EXPECT_NE(bodyOf(get("/status.html", "Accept-Language: fr, en\r\n")).find("status "),
            std::string::npos);
}

TEST_F(HTTPServerTest, HeadSendsTheHeaderWithThePageLengthOnly) {
  // The GET answer supplies the expected length: HEAD has to announce the same size and then send
  // no body.
  std::string page = bodyOf(get("/plain.txt"));
  std::string response = exchange("HEAD /plain.txt HTTP/1.0\r\n\r\n");
  EXPECT_NE(response.find("Content-Length: " + std::to_string(page.size()) + "\r\n"),
            std::string::npos);
  EXPECT_EQ(bodyOf(response), "");
  std::string headPage = exchange("HEAD /status.html HTTP/1.0\r\n\r\n");
  EXPECT_EQ(statusLineOf(headPage), "HTTP/1.0 200 OK");
  EXPECT_EQ(bodyOf(headPage), "");
}

TEST_F(HTTPServerTest, OtherMethodsGet501AndKlnxHandsOverWithoutAnAnswer) {
  EXPECT_EQ(statusLineOf(exchange("POST /x HTTP/1.0\r\n\r\n")), "HTTP/1.0 501 Not Implemented");
  // Starting from the other value makes sure that commandProtocol was really set by run().
  HTTPServer::Outcome outcome = HTTPServer::Outcome::answered;
  EXPECT_EQ(exchange("klnx\r\n", &outcome), "");
  EXPECT_EQ(outcome, HTTPServer::Outcome::commandProtocol);
}

TEST_F(HTTPServerTest, MissingFilesAndFragmentsGive404AndFilesKeepTheirBytes) {
  EXPECT_EQ(statusLineOf(get("/nothing.html")), "HTTP/1.0 404 Not Found");
  EXPECT_EQ(bodyOf(get("/plain.txt")), "plain text");
  // A page with a <head> tag needs the head fragment. Once that is removed, the whole page counts
  // as not found and is not sent with a gap.
  dir.write("nohead.html", "<head>x");
  ::unlink(dir.path("head").c_str());
  EXPECT_EQ(statusLineOf(get("/nohead.html")), "HTTP/1.0 404 Not Found");
}

TEST_F(HTTPServerTest, MalformedRequestThrowsAndSendsNothing) {
  // This test builds its own socket pair because run() throws: it needs the message and must still
  // read the client's end afterwards. The request lacks the protocol, and the client is to get no
  // bytes.
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  writeAll(fds[1], "GET /\r\n");
  {
    Socket socket(fds[0], 0);
    HTTPServer server(&socket);
    EXPECT_EQ(messageOf([&] { (void)server.run(); }, "expected a parse error"),
              "protocol expected");
  }
  EXPECT_EQ(readAll(fds[1]), "");
  ::close(fds[1]);
}

TEST_F(HTTPServerTest, DirectoriesServeTheirIndexAndFragmentsGetVariablesToo) {
  dir.write("Kindler/index.html", "<html><body>app @PRODUCT@</body></html>");
  // The variables stand in the fragment as well as in the page, so they have to be filled in after
  // the fragment has been inserted or separately in both.
  dir.write("header", "<body><h1>@PRODUCT@ @VERSION@</h1>");
  std::string body = bodyOf(get("/Kindler/"));
  EXPECT_NE(body.find("<h1>Emberd 0.1</h1>"), std::string::npos) << body;
  EXPECT_NE(body.find("app Emberd"), std::string::npos) << body;
}

TEST_F(HTTPServerTest, NetscapePageFallsBackWithoutTheSwingArchive) {
  dir.write("Kindler/4netscape.html", "with swing");
  // Without swing.jar the page is answered with the content of swing.html. Adding the archive
  // between the two requests changes the answer, so its existence is checked anew for each
  // request.
  dir.write("Kindler/4netscape/swing.html", "get swing");
  EXPECT_EQ(bodyOf(get("/Kindler/4netscape.html")), "get swing");
  dir.write("Kindler/4netscape/swing.jar", "jar");
  EXPECT_EQ(bodyOf(get("/Kindler/4netscape.html")), "with swing");
}

TEST_F(HTTPServerTest, TranslatesWithTheClientsTableAndShowsUnknownKeys) {
  dir.write("t.html", "<i18n>Projects</i18n> <i18n>Unknown</i18n>");
  // messages_de has no entry for "Unknown", so the key itself is shown. The second request names
  // no language and finds no table at all, which leaves both keys as they are.
  EXPECT_EQ(bodyOf(get("/t.html", "Accept-Language: de\r\n")), "Projekte Unknown");
  EXPECT_EQ(bodyOf(get("/t.html")), "Projects Unknown");
}

TEST_F(HTTPServerTest, LanguageAndLocalesVariables) {
  dir.write("Kindler/i18n/Messages_de.properties", "");
  dir.write("v.html", "@LANGUAGE@|@COUNTRY@|@LOCALES@");
  // fr-CA is preferred, but only a German properties file exists, so the language is de and the
  // country is empty. @LOCALES@ still lists all that the client asked for, in its order and with
  // an underscore.
  EXPECT_EQ(bodyOf(get("/v.html", "Accept-Language: fr-CA, de;q=0.5\r\n")), "de||fr_CA, de");
}

TEST_F(HTTPServerTest, PageVariablesAndMarkersAreFilledIn) {
  // The configuration is shared and outlives this test. The old pointer is kept and put back, and
  // the temporary string is deleted in between.
  String* savedLogo = config.logoURL;
  config.logoURL = new String("/logo.png");
  dir.write("v.html",
            "@AUTHOR@|@AUTHORHOME@|@CONFIGDIR@|@PRODUCT@|@PROJECTHOME@|@VERSION@|"
            "@PORT@|<!-- logo -->|@COUNTRY@");
  std::string body = bodyOf(get("/v.html"));
  delete config.logoURL;
  config.logoURL = savedLogo;
  std::string expected = std::string(kAuthor) + "|" + kAuthorHome + "|" +
                         config.configDir->cString() + "|Emberd|" + kProjectHome + "|" + kVersion +
                         "|" + std::to_string(config.getActiveInt(key::portNo)) +
                         "|<img align=\"right\" src=\"/logo.png\">|@COUNTRY@";
  EXPECT_EQ(body, expected) << "@COUNTRY@ stays without @LANGUAGE@";
  // This page is fetched after the old logo setting is back, so the same marker is tested once
  // with a logo and once without.
  dir.write("n.html", "<!-- logo -->|<!-- StringBufferExisting -->|<!-- StringBufferNo -->");
  EXPECT_TRUE(std::regex_match(bodyOf(get("/n.html")), std::regex("<!-- logo -->\\|\\d+\\|\\d+")))
      << "without logoURL the marker stays";
}

TEST_F(HTTPServerTest, DateTimeAndUmlautStepsDependOnTheirMarkers) {
  // The date is filled in only if the year, month and day markers are all present, so the second
  // page stays as written. The byte 0xF6 becomes its UTF-8 form only on a page that contains
  // "utf-8", and 0xE4 is left alone even there.
  const std::pair<const char*, const char*> cases[] = {
      {"<yyyy/>-<mm/>-<dd/>", "\\d{4}-\\d\\d-\\d\\d"},
      {"<yyyy/>-<mm/>", "<yyyy/>-<mm/>"},
      {"<time/>", "\\d\\d:\\d\\d:\\d\\d"},
      {"utf-8 \xF6", "utf-8 \xC3\xB6"},
      {"latin \xF6 \xE4", "latin \xF6 \xE4"},
      {"utf-8 \xE4", "utf-8 \xE4"},
  };
  for (const auto& [page, pattern] : cases) {
    // Each turn overwrites the same file, so an answer made from an earlier content would fail the
    // comparison.
    dir.write("d.html", page);
    std::string body = bodyOf(get("/d.html"));
    EXPECT_TRUE(std::regex_match(body, std::regex(pattern))) << page << " gave " << body;
  }
}

TEST_F(HTTPServerTest, TranslatedTextsAreNotSearchedForVariables) {
  // The translated text is inserted literally, although it contains names of variables, while the
  // @PRODUCT@ that stands on the page itself is filled in.
  dir.write("messages", "k=@PRODUCT@ @VERSION@\n");
  dir.write("t.html", "<i18n>k</i18n> @PRODUCT@");
  EXPECT_EQ(bodyOf(get("/t.html")), "@PRODUCT@ @VERSION@ Emberd");
}

TEST_F(HTTPServerTest, LanguageWithACountryFillsTheCountryToo) {
  dir.write("Kindler/i18n/Messages_fr_CA.properties", "");
  dir.write("v.html", "@LANGUAGE@|@COUNTRY@");
  // There is no properties file for de, so the second wish counts, and "fr-ca" finds
  // Messages_fr_CA in spite of its case. When no language fits, both variables become empty and do
  // not stay on the page.
  EXPECT_EQ(bodyOf(get("/v.html", "Accept-Language: de, fr-ca\r\n")), "fr|CA");
  EXPECT_EQ(bodyOf(get("/v.html", "Accept-Language: it\r\n")), "|");
}

TEST_F(HTTPServerTest, EachAnswerIsLoggedAsAnAccessLine) {
  test_support::CapturedLog captured(4);
  std::string page = bodyOf(get("/status.html?interval=5"));
  (void)exchange("HEAD /plain.txt HTTP/1.0\r\n\r\n");
  std::string text = captured.text();
  const std::string stamp = "\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] ";
  // The access line names the path without its query, while the debug line below shows the URI as
  // it was sent. The last number is the size of the body, which is 0 for HEAD.
  EXPECT_TRUE(std::regex_search(
      text, std::regex(" L1 unknown - - " + stamp + "\"GET /status.html HTTP/1.0\" 200 " +
                       std::to_string(page.size()) + "\n")))
      << text;
  EXPECT_TRUE(std::regex_search(
      text, std::regex(" L1 unknown - - " + stamp + "\"HEAD /plain.txt HTTP/1.0\" 200 0\n")))
      << text;
  for (const char* line :
       {" L4 HTTPServer::run() start ", " L4 unknown <GET> </status.html?interval=5> <HTTP/1.0>\n",
        " L4 HTTPServer::run() OK\n", " L4 HTTPServer::run() end\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

/// Whether every file below `root` was last written or changed at least FileCache::kSettleSeconds
/// ago by the clock the cache goes by, so that the cache keeps it.
bool everyFileHasSettled(const std::string& root) {
  // The time is taken once before the walk. A file that changes meanwhile only looks younger than
  // it is and counts as not settled.
  const time_t now = time(nullptr);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat info;
    // The walk also yields directories, so they have to have settled too. An entry that cannot be
    // examined counts as not settled, and the caller asks again.
    if (stat(entry.path().c_str(), &info) != 0) return false;
    if (now - info.st_mtim.tv_sec < FileCache::kSettleSeconds ||
        now - info.st_ctim.tv_sec < FileCache::kSettleSeconds) {
      return false;
    }
  }
  return true;
}

// Pages come from the recipe of their last building while nothing it used has changed. The
// oracle is the building itself: with its debug topic on, every page is built.
TEST_F(HTTPServerTest, PagesFilledInFromRecipesAreThoseTheBuildingGives) {
  struct Case {
    const char* language;
    const char* page;
  };
  // Each language has its own status page, chosen through Accept-Language, and each is hard on a
  // recipe in its own way. On the French page the number completes "utf-8", so filling in a value
  // decides whether the 0xF6 behind it is converted. On the Portuguese page the places to fill in
  // stand next to each other with no text between them.
  const Case cases[] = {
      {"", ""},  // the status page of SetUp
      {"it",
       "<head></head><body>@STATUSNO@|<dd/>|<time/>|@SERVER@|<i18n>k</i18n>|@LOCALES@</body>"},
      {"de", "<i18n>@STATUSNO@</i18n> <i18n>k</i18n> <time/>"},  // a number inside a key
      {"fr", "utf-@STATUSNO@ \xF6 <time/>"},  // with number 8 the page is one in utf-8
      {"nl", "\x01 @STATUSNO@ <time/>"},      // a control byte of the page's own
      {"pt", "@STATUSNO@@STATUSNO@<yyyy/><mm/><dd/><time/><time/>"},
  };
  for (const Case& c : cases) {
    if (*c.language) dir.write(std::string("status_") + c.language + ".html", c.page);
  }
  // The fragments and the table contain variables and markers of their own, so a recipe has to
  // cover what they contribute and not only the page.
  dir.write("head", "<head>@PRODUCT@ <i18n>k</i18n>");
  dir.write("footer", "<time/></body>");
  dir.write("messages", "k = K<time/>@SERVER@\n");
  // Only files that have settled are kept, and only kept files let a recipe hold.
  ASSERT_TRUE(test_support::eventually([this] { return everyFileHasSettled(dir.root); },
                                       std::chrono::milliseconds(100)));
  // The answers are fetched at different moments, so the time of day is masked before they are
  // compared.
  auto masked = [](const std::string& answer) {
    return std::regex_replace(answer, std::regex("\\d\\d:\\d\\d:\\d\\d"), "hh:mm:ss");
  };
  for (const Case& c : cases) {
    // Without a host @SERVER@ stays as it is, and with "a<b" it has to be escaped, whether the
    // page is built or filled in.
    for (const char* host : {"", "Host: a<b\r\n"}) {
      std::string headers =
          std::string(host) +
          (*c.language ? std::string("Accept-Language: ") + c.language + "\r\n" : std::string());
      // The first answer may still be a building that leaves a recipe behind, so the request is
      // repeated to get answers made from it.
      std::string answers[3];
      for (std::string& answer : answers) {
        // The number goes up by one for each page. Setting it back makes all four answers show 8,
        // so they can be compared as they are.
        HTTPServer::statusPageCount = 7;
        answer = masked(get("/status.html", headers));
      }
      log.setDebugTopics("HTTPServer");
      HTTPServer::statusPageCount = 7;
      std::string built = masked(get("/status.html", headers));
      // The topic has to go off again before the next turn. If it stayed on, each later page would
      // be built and the recipes would go untested.
      log.setDebugTopics(nullptr);
      for (const std::string& answer : answers) EXPECT_EQ(answer, built) << c.page << " " << host;
    }
  }
  // status.html itself is unchanged, so a recipe must also depend on the fragments that went into
  // the page.
  dir.write("footer", "changed</body>");
  EXPECT_NE(bodyOf(get("/status.html")).find("changed"), std::string::npos)
      << "a changed file is read again and the page built anew";
}

// --- translate, replaceAll, readLocalized on their own ----------------------------------------

class TemplateTest : public ::testing::Test {
 protected:
  // The languages passed on are empty, so the plain "messages" file is the table. translate()
  // changes the buffer in place, and the result is taken by its length and not up to a zero byte.
  std::string translated(const std::string& page, const std::string& table) {
    dir.write("messages", table);
    StringBuffer buffer(page.c_str());
    HTTPServer::translate(AcceptLanguage(), buffer);
    return std::string(buffer.data(), buffer.length());
  }
  TemporaryConfigDir dir;
};

TEST_F(TemplateTest, TableLinesFollowTheKeyValueFormat) {
  struct Case {
    const char* name;
    const char* page;
    const char* table;
    const char* result;
  };
  // A backslash at the end of a line joins the next one, so "k=a\" and "b" give "ab"; if the next
  // line is empty, the value ends there. An unclosed tag disappears and its key stays
  // untranslated. Tags may also arise from replacing: dropping the empty inner tag turns "<i18"
  // and "n>k" into "<i18n>k", and the text "8n>" completes "<i1" in the same way. The search
  // therefore has to look again at text before the place it has just replaced.
  const Case cases[] = {
      {"blanks around =", "<i18n>k</i18n>", "k   =   v\n", "v"},
      {"first match wins", "<i18n>k</i18n>", "k=1\nk=2\n", "1"},
      {"prefix is no match", "<i18n>k</i18n>", "kk=1\nk=2\n", "2"},
      {"comments skipped", "<i18n>k</i18n>", "# k=x\nk=y", "y"},
      {"last line without LF", "<i18n>k</i18n>", "k=end", "end"},
      {"CR belongs to the value", "<i18n>k</i18n>", "k=a\r\n", "a\r"},
      {"continuation", "<i18n>k</i18n>", "k=a\\\nb\n", "ab"},
      {"empty continuation ends", "<i18n>k</i18n>", "k=a\\\n\nb=c\n", "a"},
      {"other backslashes stay", "<i18n>k</i18n>", "k=a\\n\n", "a\\n"},
      {"unclosed tag", "x<i18n>k", "k=v\n", "xk"},
      {"empty value", "[<i18n>k</i18n>]", "k=\n", "[]"},
      {"tag joined by a deletion", "<i18<i18n></i18n>n>k</i18n>", "k=v\n", "v"},
      {"tag joined by a translation", "<i1<i18n>open</i18n>k</i18n>", "open=8n>\nk=v\n", "v"},
  };
  for (const Case& c : cases) EXPECT_EQ(translated(c.page, c.table), c.result) << c.name;
}

TEST_F(TemplateTest, AtMostAThousandTagsAreTranslated) {
  std::string page;
  // One tag more than the limit: the first 1000 become "v" and the last stays as it was written.
  // As replacing can create new tags, a table entry that yields its own tag could otherwise keep
  // translate() busy forever.
  for (int i = 0; i < 1001; ++i) page += "<i18n>k</i18n>";
  std::string result = translated(page, "k=v\n");
  EXPECT_EQ(result, std::string(1000, 'v') + "<i18n>k</i18n>");
}

TEST_F(TemplateTest, ReplaceAllNeverReplacesInsideItsReplacement) {
  // The replacement contains the searched text, so the search has to go on behind what was
  // inserted, or it would never end.
  StringBuffer page("a@X@b@X@");
  HTTPServer::replaceAll(page, "@X@", String("[@X@]"));
  EXPECT_EQ(std::string(page.data(), page.length()), "a[@X@]b[@X@]");
  StringBuffer none("abc");
  // An empty search text would match at each position, so it has to leave the buffer unchanged.
  HTTPServer::replaceAll(none, "", String("x"));
  EXPECT_EQ(std::string(none.data(), none.length()), "abc");
}

TEST_F(TemplateTest, ReadLocalizedPrefersVariantsAndTakesThePlainFileForEnglish) {
  // The suffix belongs before the dot of the file name. The directory has a dot too, and splitting
  // at the first one would look for "d_fr.x/page.html".
  dir.write("d.x/page.html", "plain");
  dir.write("d.x/page_de_AT.html", "austrian");
  dir.write("d.x/page_fr.html", "french");
  // "en, fr" gives the plain page although a French one exists: English stands for the plain file
  // and ends the search. For "it" no variant exists, and the plain file is the last resort.
  const std::pair<const char*, const char*> cases[] = {
      {"de-AT", "austrian"}, {"en, fr", "plain"}, {"fr, en", "french"}, {"it", "plain"}};
  for (const auto& [header, expected] : cases) {
    AcceptLanguage languages;
    std::string words(header);
    // Splits the header at ", ". For "en, fr" the words are 0 to 2 and 4 to 6; after the last one
    // `start` becomes 8, beyond the size of 6, which ends the loop.
    for (std::string::size_type start = 0; start < words.size();) {
      std::string::size_type end = words.find(", ", start);
      if (end == std::string::npos) end = words.size();
      languages.add(words.substr(start, end - start).c_str());
      start = end + 2;
    }
    // The caller owns the returned buffer and has to delete it.
    std::unique_ptr<StringBuffer> content(
        HTTPServer::readLocalized(languages, String(dir.path("d.x/page.html").c_str())));
    EXPECT_EQ(std::string(content->data(), content->length()), expected) << header;
  }
}

TEST_F(TemplateTest, EscapeHTMLCoversTheFourSpecialCharacters) {
  // The apostrophe stays as it is, so the result is not fit for attribute values in single quotes.
  EXPECT_STREQ(HTTPServer::escapeHTML(String("a&b<c>d\"e'")).cString(),
               "a&amp;b&lt;c&gt;d&quot;e'");
}

/// The bytes of address space the process has mapped now.
long long mappedBytes() {
  long long pages = 0;
  FileHandle statm = openFile("/proc/self/statm", "r");
  // The first number in statm is the total size in pages, hence the multiplication below. A file
  // that cannot be read gives -1.
  if (!statm || std::fscanf(statm.get(), "%lld", &pages) != 1) return -1;
  return pages * sysconf(_SC_PAGESIZE);
}

/// Reads a page file in a child whose address space ends 64 MB above what it has mapped, so
/// the buffer for the 512 MB (sparse) file cannot be had. The child's exit code: 0 when the
/// read failed and left no descriptor open, 1 when it leaked one, 2 when it did not fail.
int readHugePageInATightChild(const String& path) {
  // The limit is set in a child because it holds for the whole process and, with the hard limit
  // lowered too, could not be raised again for the tests that follow.
  pid_t child = fork();
  if (child != 0) {
    int status = -1;
    waitpid(child, &status, 0);
    // A child killed by a signal has no exit code and is reported as -1, which none of the three
    // regular results uses.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int before = openDescriptorCount();
  rlimit limit{};
  // 64LL << 20 is 67108864 bytes, enough for small allocations but far below the 512 MB the page
  // would need.
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(mappedBytes() + (64LL << 20));
  setrlimit(RLIMIT_AS, &limit);
  // This value stands if the read goes through without an exception; the handler below replaces
  // it.
  int code = 2;
  try {
    delete HTTPServer::readLocalized(AcceptLanguage(), path);
  } catch (const std::bad_alloc&) {
    code = openDescriptorCount() == before ? 0 : 1;
  }
  // _exit skips the exit handlers and does not flush the output buffers copied from the parent.
  // Returning instead would let the child run the remaining tests a second time.
  _exit(code);
}

TEST_F(TemplateTest, AFileTooBigForMemoryCostsNoDescriptor) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory leaves no room for a limit of the address space";
#endif
  dir.write("huge.html", "");
  // Extending the empty file only sets its length of 536870912 bytes, so the test needs no disk
  // space to speak of.
  ASSERT_EQ(truncate(dir.path("huge.html").c_str(), 512LL << 20), 0);
  EXPECT_EQ(readHugePageInATightChild(String(dir.path("huge.html").c_str())), 0);
}

}  // namespace
}  // namespace emberd
