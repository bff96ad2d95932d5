// The web server of the real daemon on its client port: methods other than GET and HEAD,
// malformed requests, files with their types and bytes, the refusal of private files however
// their path is spelled, and the access log.
#include <filesystem>
#include <string>

#include "support/DaemonFixture.h"
#include "support/TestFiles.h"
#include "support/WebClient.h"

namespace emberd {
namespace {

using test_support::DaemonTest;
using test_support::httpGet;
using test_support::HTTPReply;
using test_support::httpRequest;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class WebServerTest : public DaemonTest {
 protected:
  // The base class has already started the daemon when the pages are installed, so the tests here
  // rely on the server reading its files at request time.
  void SetUp() override {
    DaemonTest::SetUp();
    test_support::installWebroot(tree);
  }
  /// Writes the file `name` below the configuration directory, the web root.
  void writeFile(const std::string& name, const std::string& content) const {
    test_support::writeFile(tree.configDir / name, content);
  }
};

TEST_F(WebServerTest, LowerCaseKlnxStartsTheCommandProtocol) {
  test_support::ProtocolClient client(port);
  client.sendRaw("klnx\r\n");
  EXPECT_EQ(client.readReply().final, "OK connected") << logText();
  EXPECT_TRUE(client.command("quit").ok());
}

TEST_F(WebServerTest, OtherMethodsAreNotImplemented) {
  HTTPReply reply = httpRequest(port, "POST", "/status.html");
  EXPECT_EQ(reply.status, 501) << reply.raw;
  // The text up to the first CRLF is the status line, which is compared whole, version and reason
  // phrase included.
  EXPECT_EQ(reply.raw.substr(0, reply.raw.find("\r\n")), "HTTP/1.0 501 Not Implemented");
  EXPECT_EQ(reply.headers["Content-Type"], "text/html");
  EXPECT_EQ(reply.body,
            "<html>\n<head><title>Not Implemented</title></head>\n"
            "<body><h1>Error 501: Not Implemented</h1></body>\n</html>\n");
  EXPECT_EQ(reply.headers["Content-Length"], std::to_string(reply.body.size()));
}

TEST_F(WebServerTest, MalformedRequestGetsNoAnswerAndTheConnectionEnds) {
  test_support::ProtocolClient client(port);
  client.sendRaw("GET /\r\n");
  EXPECT_FALSE(client.readLine().has_value()) << "no response at all";
  EXPECT_TRUE(client.closedByServer()) << "the connection was ended, not left open";
  EXPECT_TRUE(waitForLog("Exception: protocol expected")) << logText();
  EXPECT_EQ(httpGet(port, "/status.html").status, 200) << "the server goes on";
}

TEST_F(WebServerTest, FilesAreSentWithTheTypeOfTheirEndingAndEveryByte) {
  std::string bytes;
  // This makes 3 * 4096 + 7 = 12295 bytes: 48 full runs through the values 0 to 255 and 7 more.
  // NUL, CR and LF are therefore among them, and the length is no multiple of 4096, so a copy in
  // blocks of that size has to handle a short last one.
  for (int i = 0; i < 3 * 4096 + 7; ++i) bytes += static_cast<char>(i % 256);
  struct Case {
    const char* name;
    const char* type;
  };
  // The two logo entries differ only in the case of the ending: the match is case-sensitive, and
  // an ending that is not recognised gets the general binary type.
  const Case cases[] = {
      {"Kindler/Kindler.jar", "application/x-jar"},
      {"Kindler/Kindler.jnlp", "application/x-java-jnlp-file"},
      {"Kindler/notes.txt", "text/plain"},
      {"Kindler/logo.png", "image/png"},
      {"Kindler/logo.PNG", "application/octet-stream"},
      {"favicon.ico", "image/x-icon"},
  };
  for (const Case& c : cases) {
    std::string name(c.name);
    // The size test keeps size() - 5 from wrapping round on short names. "Kindler/Kindler.jnlp"
    // has 20 characters, so the comparison starts at 15.
    bool page = name.size() > 5 && name.compare(name.size() - 5, 5, ".jnlp") == 0;
    writeFile(name, page ? "<jnlp codebase=\"http://@SERVER@:@PORT@/\"/>" : bytes);
    HTTPReply reply = httpGet(port, "/" + name);
    ASSERT_EQ(reply.status, 200) << name << "\n" << logText();
    EXPECT_EQ(reply.headers["Content-Type"], c.type) << name;
    // For the .jnlp page the placeholders change the length, so the header must count the body as
    // sent and not the file on disk.
    EXPECT_EQ(reply.headers["Content-Length"], std::to_string(reply.body.size())) << name;
    if (page) {
      EXPECT_EQ(reply.body, "<jnlp codebase=\"http://127.0.0.1:" + std::to_string(port) + "/\"/>");
    } else {
      // A plain truth check keeps a failure from printing two binary strings of 12295 bytes.
      EXPECT_TRUE(reply.body == bytes) << name << ": the bytes differ";
    }
  }
}

TEST_F(WebServerTest, PagesAndTranslationsAreServedAsTheirFilesAreNow) {
  struct Case {
    const char* page;
    const char* table;
    const char* expected;
  };
  // The order matters, because each case overwrites the files of the one before. First only the
  // table changes, at an equal length of 9 bytes, then only the page, again at equal length, so a
  // cache that compared sizes would serve old text. Last the key goes missing, and the text
  // between the tags is used as it stands.
  const Case cases[] = {
      {"<p><i18n>word</i18n></p>", "word=one\n", "<p>one</p>"},
      {"<p><i18n>word</i18n></p>", "word=two\n", "<p>two</p>"},  // as long as before
      {"<b><i18n>word</i18n></b>", "word=two\n", "<b>two</b>"},
      {"<b><i18n>word</i18n></b>", "other=two\n", "<b>word</b>"},
  };
  for (const Case& c : cases) {
    writeFile("changing.html", c.page);
    writeFile("messages", c.table);
    HTTPReply reply = httpGet(port, "/changing.html");
    ASSERT_EQ(reply.status, 200) << logText();
    EXPECT_EQ(reply.body, c.expected) << c.page << " " << c.table;
  }
  std::filesystem::remove(tree.configDir / "changing.html");
  EXPECT_EQ(httpGet(port, "/changing.html").status, 404);
}

TEST_F(WebServerTest, PrivateFilesAreRefusedHoweverTheirPathIsSpelled) {
  writeFile("accounts", "alice secret-hash\n");
  // This directory lies below the web root and is not the tree's exportDir.
  writeFile("export/shared.txt", "exported");
  for (const char* uri : {"//accounts", "/./accounts", "/.//accounts", "///config", "/./config",
                          "//messages_de", "/export/shared.txt", "//export/shared.txt",
                          "/Kindler/../accounts", "accounts", "/configuration.html"}) {
    HTTPReply reply = httpGet(port, uri);
    // A refusal has the same status as a missing file, so the reply does not reveal that the file
    // exists.
    EXPECT_EQ(reply.status, 404) << uri;
    EXPECT_FALSE(contains(reply.raw, "secret-hash")) << uri;
    // The configuration file written by the fixture begins with this key, so finding it would mean
    // that "config" had been served.
    EXPECT_FALSE(contains(reply.raw, "portNo=")) << uri;
    EXPECT_FALSE(contains(reply.raw, "exported")) << uri;
  }
  // The counterpart to the loop: a doubled slash is not itself a reason to refuse.
  EXPECT_EQ(httpGet(port, "//status.html").status, 200) << "normalised, then served";
}

// The TLS port's key, should it lie below the web root, is refused by every spelling that
// opens it: closing slashes, "/.", a query.
class KeyBelowTheWebRootTest : public WebServerTest {
 protected:
  std::vector<std::string> extraConfig() const override {
    return {"tlsKey=" + (tree.configDir / "tls.key").string()};
  }
};

TEST_F(KeyBelowTheWebRootTest, IsRefusedHoweverItsPathIsSpelled) {
  writeFile("tls.key", "-----BEGIN PRIVATE KEY----- the-key\n");
  for (const char* uri : {"/tls.key", "/tls.key/", "/tls.key//", "/tls.key/.", "/./tls.key/",
                          "/tls.key?x", "/tls.key/?x"}) {
    HTTPReply reply = httpGet(port, uri);
    EXPECT_EQ(reply.status, 404) << uri;
    EXPECT_FALSE(contains(reply.raw, "the-key")) << uri;
  }
}

TEST_F(WebServerTest, EveryAnswerIsLoggedAsAnAccessLine) {
  HTTPReply page = httpGet(port, "/status.html?interval=10");
  ASSERT_EQ(page.status, 200);
  // The query string is absent from the logged request, and the last number is the size of the
  // body.
  EXPECT_TRUE(waitForLog("\"GET /status.html HTTP/1.0\" 200 " + std::to_string(page.body.size())))
      << logText();
  EXPECT_TRUE(contains(logText(), " L1 127.0.0.1 - - [")) << logText();
  httpRequest(port, "HEAD", "/about.html");
  // A HEAD reply carries no body, so 0 is logged as its size.
  EXPECT_TRUE(waitForLog("\"HEAD /about.html HTTP/1.0\" 200 0")) << logText();
}

}  // namespace
}  // namespace emberd
