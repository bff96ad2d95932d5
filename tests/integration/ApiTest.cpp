// The JSON API against the real daemon: logins with cookie and CSRF token, Basic credentials,
// sessions filled by PUT, and what a client cannot do: reach another account's session, escape
// the session with its path, upload without a length or with a short body, or leave part of a
// file behind when it stops.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ApiClient.h"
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
using test_support::ApiClient;
using test_support::ApiReply;
using test_support::DaemonTest;
using test_support::ProtocolClient;
using test_support::writeFile;

/// Two accounts with the password "secret" (its crypt hash).
constexpr const char* kAccounts =
    "anna:cEF9r22zHbg:anna@example.org\nbert:cEF9r22zHbg:bert@example.org\n";

// Encodes three bytes at a time as four digits of six bits, for the Authorization header of Basic
// credentials. A last group of one or two bytes is padded with "=": "M" (0x4D) gives the value
// 0x4D0000, the digits 19 and 16, and so "TQ==".
std::string base64(const std::string& text) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) {
    // The casts keep a byte of 0x80 or more from being sign-extended over the bits of its
    // neighbours. Bytes missing from the last group leave zero bits.
    unsigned value = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) value |= static_cast<unsigned char>(text[i + 1]) << 8;
    if (i + 2 < text.size()) value |= static_cast<unsigned char>(text[i + 2]);
    out += kDigits[(value >> 18) & 63];
    out += kDigits[(value >> 12) & 63];
    out += i + 1 < text.size() ? kDigits[(value >> 6) & 63] : '=';
    out += i + 2 < text.size() ? kDigits[value & 63] : '=';
  }
  return out;
}

class ApiTest : public DaemonTest {
 protected:
  // The accounts must be on disk before the base class's SetUp brings up the daemon.
  void SetUp() override {
    writeFile(tree.configDir / "accounts", kAccounts);
    DaemonTest::SetUp();
  }

  // A subclass that overrides this replaces the list, so it has to repeat the entries it still
  // needs.
  std::vector<std::string> extraConfig() const override { return {"maxOpenSessions=30"}; }

  // The client returned carries the cookie and the CSRF token of the login, which later calls
  // send. When the login fails, the test is marked as failed but still gets a client.
  ApiClient loggedInAs(const std::string& account) {
    ApiClient client(port);
    ApiReply reply = client.login(account, "secret");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return client;
  }

  /// The paths of the session's files as GET lists them.
  static std::set<std::string> listedPaths(ApiClient& client, const std::string& session) {
    ApiReply reply = client.call("GET", "/api/v1/sessions/" + session);
    EXPECT_EQ(reply.status, 200) << reply.body;
    std::set<std::string> paths;
    // A reply object without "files" counts as an empty list, so the status check above is what
    // tells an error from an empty session.
    for (const json& file : reply.json.value("files", json::array())) {
      paths.insert(file.value("path", ""));
    }
    return paths;
  }

  /// Every file below the spool (regular files and links), relative to it.
  std::set<std::string> spoolFiles() const {
    std::set<std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(tree.spoolDir)) {
      if (!entry.is_directory()) {
        files.insert(fs::relative(entry.path(), tree.spoolDir).string());
      }
    }
    return files;
  }

  /// Sends a PUT whose body stops after `sent` of its announced `announced` bytes, the
  /// client then closing its side; returns the answer.
  ApiReply stopMidBody(const ApiClient& client, const std::string& session, const std::string& path,
                       size_t announced, size_t sent) {
    // A bare connection instead of ApiClient, since the request must announce more bytes than it
    // sends. The path goes into the request line as it is, so it must be percent-encoded already.
    ProtocolClient connection(port);
    std::string request = "PUT /api/v1/sessions/" + session + "/files/" + path +
                          " HTTP/1.1\r\nHost: x\r\nCookie: emberd_session=" + client.cookie +
                          "\r\nX-CSRF-Token: " + client.csrfToken +
                          "\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\n";
    connection.sendRaw(request + std::string(sent, 'x'));
    // Closes the sending half only: the daemon sees the end of the input, while its answer can
    // still be read from the same socket.
    shutdown(connection.fd(), SHUT_WR);
    test_support::HTTPReply http = test_support::readReplyUntilClosed(connection.fd());
    ApiReply reply{http.status, http.headers, nullptr, http.body};
    // parse throws on text that is not JSON, so accept looks first; otherwise the json member
    // stays null and the body can still be shown.
    if (json::accept(http.body)) reply.json = json::parse(http.body);
    return reply;
  }
};

TEST_F(ApiTest, MeTellsAnonymousUseAndLimits) {
  ApiClient client(port);
  ApiReply reply = client.call("GET", "/api/v1/me");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(reply.json["account"].is_null());
  EXPECT_TRUE(reply.json["csrf_token"].is_null());
  EXPECT_TRUE(reply.json["anonymous_allowed"].get<bool>());
  // 800 MiB are 838860800 bytes, more than the 737280000 of the CD below: the limit of a session
  // and the capacity of a medium are reported separately.
  EXPECT_EQ(reply.json["limits"]["session_bytes"].get<long long>(), 800LL << 20);
  EXPECT_EQ(reply.json["limits"]["media"]["cd"].get<long long>(), 737280000);
  EXPECT_EQ(reply.headers["Content-Type"], "application/json");
}

TEST_F(ApiTest, LoginSetsAStrictCookieAndLogoutEndsIt) {
  ApiClient client(port);
  ApiReply reply = client.login("anna", "secret");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json["account"], "anna");
  const std::string setCookie = reply.headers["Set-Cookie"];
  for (const char* part : {"HttpOnly", "SameSite=Strict", "Path=/", "Max-Age="}) {
    EXPECT_NE(setCookie.find(part), std::string::npos) << setCookie;
  }
  // The same cookie has to carry "Secure" on the TLS port, which ApiTlsTest checks; here a browser
  // would not send it back over plain HTTP.
  EXPECT_EQ(setCookie.find("Secure"), std::string::npos) << "not on the plain port";
  EXPECT_EQ(client.cookie.size(), 64u);
  EXPECT_EQ(client.csrfToken.size(), 64u);

  ApiReply me = client.call("GET", "/api/v1/me");
  EXPECT_EQ(me.json["account"], "anna");
  EXPECT_EQ(me.json["csrf_token"], client.csrfToken);

  // Logging out changes state and so needs the token as well as the cookie; the client sends both
  // by default.
  EXPECT_EQ(client.call("POST", "/api/v1/logout").status, 204);
  EXPECT_TRUE(client.call("GET", "/api/v1/me").json["account"].is_null());
  // Nothing of the password reaches the log.
  EXPECT_EQ(logText().find("secret"), std::string::npos);
}

TEST_F(ApiTest, WrongPasswordIsRefusedAndNotLogged) {
  ApiClient client(port);
  ApiReply reply = client.login("anna", "guessed-wrong");
  EXPECT_EQ(reply.status, 401);
  EXPECT_EQ(reply.json["error"], "login_failed");
  EXPECT_TRUE(client.cookie.empty());
  EXPECT_EQ(logText().find("guessed-wrong"), std::string::npos);
}

TEST_F(ApiTest, ChangingRequestWithTheCookieButNoTokenIsRefused) {
  ApiClient client = loggedInAs("anna");
  // The cookie alone is what a foreign page could make a browser send, so it must not be enough
  // for a request that changes something.
  client.sendToken = false;
  ApiReply refused = client.call("POST", "/api/v1/sessions", R"({"id":"s1"})");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.json["error"], "csrf");
  // Now a token is sent, of the usual length but not the one the login gave out. Both the session
  // call and the logout must compare it and not just look for its presence.
  client.csrfToken = std::string(64, '0');
  client.sendToken = true;
  EXPECT_EQ(client.call("POST", "/api/v1/sessions", R"({"id":"s1"})").json["error"], "csrf");
  EXPECT_EQ(client.call("POST", "/api/v1/logout").json["error"], "csrf");
}

TEST_F(ApiTest, FilesGoIntoTheSessionWithTheirDirectoriesModeAndTime) {
  ApiClient client = loggedInAs("anna");
  ASSERT_EQ(client.openSession("s1"), "s1");
  // The path arrives percent-encoded and is stored decoded: "%20" is a blank, "%C3%B6" the two
  // UTF-8 bytes of "ö". The mode header is read as octal digits and the time as seconds since
  // 1970.
  ApiReply stored = client.put("s1", "Ordner%20A/Unter/Gr%C3%B6%C3%9Fe.txt", "hello",
                               {"X-Emberd-Mode: 600", "X-Emberd-Mtime: 1000000000"});
  ASSERT_EQ(stored.status, 201) << stored.body;
  EXPECT_EQ(stored.json["path"], "Ordner A/Unter/Größe.txt");
  EXPECT_EQ(stored.json["size"], 5);
  // A length of 0 is a valid upload, unlike a missing length. The file is listed but adds nothing
  // to size_bytes, which stays 5.
  ASSERT_EQ(client.put("s1", "empty", "").status, 201);

  ApiReply listing = client.call("GET", "/api/v1/sessions/s1");
  ASSERT_EQ(listing.status, 200);
  EXPECT_EQ(listing.json["size_bytes"], 5);
  std::map<std::string, json> files;
  // Keyed by path, so the test does not depend on the order of the listing.
  for (const json& file : listing.json["files"]) files[file["path"]] = file;
  ASSERT_EQ(files.size(), 2u) << listing.body;
  const json& file = files["Ordner A/Unter/Größe.txt"];
  EXPECT_EQ(file["size"], 5);
  EXPECT_EQ(file["mode"], "600");
  EXPECT_EQ(file["mtime"], 1000000000);
  // The spool directory joins account and session ID with a hyphen, and uploaded files lie below
  // its "track001".
  const fs::path onDisk = tree.spoolDir / "anna-s1" / "track001" / "Ordner A/Unter/Größe.txt";
  EXPECT_EQ(test_support::readFile(onDisk), "hello");

  EXPECT_EQ(client.call("DELETE", "/api/v1/sessions/s1").status, 204);
  EXPECT_FALSE(fs::exists(tree.spoolDir / "anna-s1"));
  EXPECT_EQ(client.call("GET", "/api/v1/sessions/s1").status, 404);
}

TEST_F(ApiTest, AnotherAccountsCookieReachesNoSession) {
  ApiClient anna = loggedInAs("anna");
  ASSERT_EQ(anna.openSession("s1"), "s1");
  ASSERT_EQ(anna.put("s1", "a", "anna's").status, 201);
  ApiClient bert = loggedInAs("bert");
  // The answer is 404 and not 403, so bert does not learn that anna has a session of this name.
  EXPECT_EQ(bert.call("GET", "/api/v1/sessions/s1").status, 404);
  EXPECT_EQ(bert.put("s1", "b", "bert's").status, 404);
  EXPECT_EQ(bert.call("DELETE", "/api/v1/sessions/s1").status, 404);
  // Bert's session of the same name is his own.
  ASSERT_EQ(bert.openSession("s1"), "s1");
  // The empty listing also shows that bert's refused upload left nothing behind for the session he
  // opened later.
  EXPECT_EQ(listedPaths(bert, "s1"), std::set<std::string>{});
  EXPECT_EQ(listedPaths(anna, "s1"), std::set<std::string>{"a"});
  EXPECT_EQ(test_support::readFile(tree.spoolDir / "anna-s1" / "track001" / "a"), "anna's");

  // An anonymous visitor's session is reached with its own cookie only.
  ApiClient visitor(port);
  // Opened without an ID: the daemon chooses one and hands the visitor a cookie, which is the only
  // key to the session.
  const std::string id = visitor.openSession();
  ASSERT_FALSE(id.empty());
  ASSERT_FALSE(visitor.cookie.empty());
  ASSERT_EQ(visitor.put(id, "v", "visitor's").status, 201);
  ApiClient other(port);
  // The second visitor gets a cookie too, so the 404 below is due to the wrong cookie and not to a
  // missing one.
  EXPECT_EQ(other.openSession().empty(), false);
  EXPECT_EQ(other.call("GET", "/api/v1/sessions/" + id).status, 404);
  EXPECT_EQ(anna.call("GET", "/api/v1/sessions/" + id).status, 404);
  EXPECT_EQ(listedPaths(visitor, id), std::set<std::string>{"v"});
}

TEST_F(ApiTest, PathsThatWouldLeaveTheSessionAreRefused) {
  ApiClient client = loggedInAs("anna");
  ASSERT_EQ(client.openSession("s1"), "s1");
  // The paths cover parent steps, plain and encoded, "." and empty components, an encoded slash or
  // zero byte, and broken escapes. Encoded forms must be judged after decoding:
  // "a/%2e%2e/%2e%2e/x" is "a/../../x", which climbs out of the directory.
  for (const char* path :
       {"..", "../x", "a/../../x", "%2E%2E/x", "a/%2e%2e/%2e%2e/x", ".", "./x", "a//b", "a/",
        "%2Fetc%2Fpasswd", "a%2F..%2F..%2Fx", "a%00b", "%", "%zz", "x%2"}) {
    ApiReply reply = client.put("s1", path, "escaped");
    EXPECT_EQ(reply.status, 400) << path << ": " << reply.body;
    EXPECT_EQ(reply.json["error"], "bad_request") << path;
  }
  EXPECT_EQ(listedPaths(client, "s1"), std::set<std::string>{});
  for (const std::string& file : spoolFiles()) {
    EXPECT_EQ(file.find("escaped"), std::string::npos) << file;
  }
  EXPECT_FALSE(fs::exists(tree.root / "x"));
}

TEST_F(ApiTest, UploadWithoutLengthOrWithShortBodyStoresNothing) {
  ApiClient client = loggedInAs("anna");
  ASSERT_EQ(client.openSession("s1"), "s1");
  // The last argument keeps the client from adding a Content-Length of its own, so the headers
  // listed are what the daemon has to go by.
  ApiReply missing = client.call("PUT", "/api/v1/sessions/s1/files/a", "data", {}, false);
  EXPECT_EQ(missing.status, 411);
  EXPECT_EQ(missing.json["error"], "length_required");
  ApiReply chunked =
      client.call("PUT", "/api/v1/sessions/s1/files/a", "", {"Transfer-Encoding: chunked"}, false);
  EXPECT_EQ(chunked.status, 411);
  // A length that is present but not a number is a malformed request, 400, in contrast to the 411
  // of an absent one.
  ApiReply bad =
      client.call("PUT", "/api/v1/sessions/s1/files/a", "", {"Content-Length: 1x"}, false);
  EXPECT_EQ(bad.status, 400);

  // A length that lies: fewer bytes come than it announces.
  ApiReply shortBody = stopMidBody(client, "s1", "short", 10, 4);
  EXPECT_EQ(shortBody.status, 400) << shortBody.body;
  // A client that stops in the middle of a large body.
  ApiReply stopped = stopMidBody(client, "s1", "dir/large", 10 << 20, 3 << 20);
  EXPECT_EQ(stopped.status, 400) << stopped.body;

  EXPECT_EQ(listedPaths(client, "s1"), std::set<std::string>{});
  // Looks at the spool itself besides the listing, because a leftover temporary file could be
  // hidden from the API.
  for (const std::string& file : spoolFiles()) {
    EXPECT_EQ(file.find("short"), std::string::npos) << file;
    EXPECT_EQ(file.find("large"), std::string::npos) << file;
    // The open session's marker is the one temporary that stays.
    if (fs::path(file).filename() == ".unfinished-session") continue;
    EXPECT_EQ(file.find(".unfinished-"), std::string::npos) << file;
  }
  // The session goes on taking files.
  EXPECT_EQ(client.put("s1", "short", "whole").status, 201);
  EXPECT_EQ(listedPaths(client, "s1"), std::set<std::string>{"short"});
}

TEST_F(ApiTest, TwentyConcurrentUploadsAllArriveWhole) {
  ApiClient client = loggedInAs("anna");
  ASSERT_EQ(client.openSession("s1"), "s1");
  constexpr int kUploads = 20;
  // Sized before the threads start and never resized: each thread writes its own element, so no
  // lock is needed.
  std::vector<int> statuses(kUploads, 0);
  std::vector<std::thread> uploads;
  for (int i = 0; i < kUploads; ++i) {
    // The index is captured by value, since the loop changes it while the threads run; the rest is
    // shared by reference and outlives them because of the join below.
    uploads.emplace_back([&, i] {
      // A copy for each thread, with the same cookie and token, so the threads share the session
      // but no client object.
      ApiClient own = client;
      // Length and letter both differ from file to file, so truncated or mixed content shows:
      // upload 19 is 100019 times "t". The twenty files share three directories, which makes
      // several uploads need the same new directory at once.
      const std::string content(100000 + i, static_cast<char>('a' + i));
      statuses[i] =
          own.put("s1", "d" + std::to_string(i % 3) + "/f" + std::to_string(i), content).status;
    });
  }
  // The statuses may be read only after every thread has ended.
  for (std::thread& upload : uploads) upload.join();
  std::set<std::string> expected;
  for (int i = 0; i < kUploads; ++i) {
    EXPECT_EQ(statuses[i], 201) << i;
    const std::string path = "d" + std::to_string(i % 3) + "/f" + std::to_string(i);
    expected.insert(path);
    EXPECT_EQ(test_support::readFile(tree.spoolDir / "anna-s1" / "track001" / path),
              std::string(100000 + i, static_cast<char>('a' + i)));
  }
  EXPECT_EQ(listedPaths(client, "s1"), expected);
}

TEST_F(ApiTest, BasicCredentialsServeScriptsFromThisMachine) {
  ApiClient script(port);
  const std::string basic = "Authorization: Basic " + base64("anna:secret");
  // No cookie and no CSRF token here: the credentials travel with each request, and a changing
  // call is accepted on them alone.
  ApiReply opened = script.call("POST", "/api/v1/sessions", R"({"id":"s2"})", {basic});
  ASSERT_EQ(opened.status, 201) << opened.body;
  EXPECT_EQ(script.call("PUT", "/api/v1/sessions/s2/files/x", "1", {basic}).status, 201);
  ApiReply wrong = script.call("GET", "/api/v1/sessions/s2", "",
                               {"Authorization: Basic " + base64("anna:wrong")});
  EXPECT_EQ(wrong.status, 401);
  // Base64 is readable by anyone who decodes it, so the encoded form must stay out of the log just
  // like the password.
  EXPECT_EQ(logText().find(base64("anna:secret")), std::string::npos);
}

// curl as the README shows it for scripts: Basic credentials from this machine, and a file
// large enough that curl asks for leave to send it (Expect: 100-continue).
TEST_F(ApiTest, CurlUploadsAsTheReadmeShows) {
  if (!fs::exists("/usr/bin/curl")) GTEST_SKIP() << "no curl";
  const std::string api = "http://127.0.0.1:" + std::to_string(port) + "/api/v1";
  const fs::path file = tree.root / "big file.bin";
  writeFile(file, std::string(3 << 20, 'z'));
  // With "-f" curl exits with an error for HTTP statuses of 400 and above, so an exit status of 0
  // stands for an accepted request; "-sS" drops the progress display but keeps error messages.
  auto curl = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"/usr/bin/curl", "-fsS", "-u", "anna:secret"});
    return test_support::runProgram(arguments);
  };
  test_support::ProgramRun opened =
      curl({"-H", "Content-Type: application/json", "-d", R"({"id":"photos"})", api + "/sessions"});
  ASSERT_EQ(opened.status, 0) << opened.output;
  // "-T" makes curl send a PUT with the length of the file. The blank must be encoded in the URL,
  // and the reply shows it decoded.
  test_support::ProgramRun put = curl({"-T", file.string(), "-H", "X-Emberd-Mtime: 1700000000",
                                       api + "/sessions/photos/files/2026/big%20file.bin"});
  ASSERT_EQ(put.status, 0) << put.output;
  EXPECT_NE(put.output.find(R"("path":"2026/big file.bin")"), std::string::npos) << put.output;
  ApiClient client(port);
  const json listing = client
                           .call("GET", "/api/v1/sessions/photos", "",
                                 {"Authorization: Basic " + base64("anna:secret")})
                           .json;
  // Ends the test here when the list is empty, because the lines below read its first element.
  ASSERT_EQ(listing["files"].size(), 1u) << listing.dump();
  EXPECT_EQ(listing["files"][0]["size"], 3 << 20);
  EXPECT_EQ(listing["files"][0]["mtime"], 1700000000);
}

/// The daemon with its TLS port on, serving a self-signed certificate for 127.0.0.1.
class ApiTlsTest : public ApiTest {
 protected:
  // The certificate and the port number have to exist before ApiTest::SetUp, as the daemon's
  // configuration takes both from extraConfig. A failed assertion returns early, and GoogleTest
  // then does not run the test body.
  void SetUp() override {
    certificates = tree.root / "certificates";
    fs::create_directories(certificates);
    const test_support::ProgramRun made = test_support::runProgram(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
         "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
         (certificates / "server.key").string(), "-out", (certificates / "server.pem").string()});
    ASSERT_EQ(made.status, 0) << made.output;
    fs::permissions(certificates / "server.key", fs::perms::owner_read | fs::perms::owner_write);
    tlsPort = test_support::freePort();
    ApiTest::SetUp();
  }

  // Takes the place of ApiTest's list, so its maxOpenSessions entry does not apply here.
  std::vector<std::string> extraConfig() const override {
    return {"tlsPortNo=" + std::to_string(tlsPort),
            "tlsCertificate=" + (certificates / "server.pem").string(),
            "tlsKey=" + (certificates / "server.key").string()};
  }

  fs::path certificates;
  int tlsPort = 0;
};

TEST_F(ApiTlsTest, CookieOfTheTlsPortIsSecure) {
  if (!fs::exists("/usr/bin/curl")) GTEST_SKIP() << "no curl";
  const std::string api = "https://127.0.0.1:" + std::to_string(tlsPort) + "/api/v1";
  // "--cacert" lets curl verify the self-signed certificate instead of skipping the check, "-i"
  // puts the response headers into the output, and "-d" turns the request into a POST.
  const test_support::ProgramRun login = test_support::runProgram(
      {"/usr/bin/curl", "-sS", "-i", "--cacert", (certificates / "server.pem").string(), "-d",
       R"({"account":"anna","password":"secret"})", api + "/login"});
  ASSERT_EQ(login.status, 0) << login.output << logText();
  EXPECT_NE(login.output.find("HTTP/1.1 200"), std::string::npos) << login.output;
  const size_t cookie = login.output.find("Set-Cookie: emberd_session=");
  ASSERT_NE(cookie, std::string::npos) << login.output;
  // Cut down to the one header line, so an attribute found below belongs to this cookie and not to
  // another part of the response.
  const std::string line = login.output.substr(cookie, login.output.find('\n', cookie) - cookie);
  EXPECT_NE(line.find("; Secure"), std::string::npos) << line;
  EXPECT_NE(line.find("HttpOnly"), std::string::npos) << line;
}

/// A local address of this machine that is not a loopback one, empty when it has none.
std::string nonLoopbackAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string found;
  for (ifaddrs* entry = list; entry != nullptr && found.empty(); entry = entry->ifa_next) {
    // getifaddrs may list an interface without an address, so the pointer is checked before the
    // family is read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* address = reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
    if ((ntohl(address->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) found = text;
  }
  // The list belongs to the caller of getifaddrs; the result is a copied string and stays valid.
  freeifaddrs(list);
  return found;
}

TEST_F(ApiTest, BasicCredentialsAreRefusedFromAnotherAddress) {
  const std::string address = nonLoopbackAddress();
  if (address.empty()) GTEST_SKIP() << "no address but loopback";
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &target.sin_addr);
  // Connecting to the machine's own outer address makes the daemon see a peer that is not a
  // loopback one, without a second machine. If the port cannot be reached that way, there is
  // nothing to test.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    // Closed by hand first, because GTEST_SKIP returns from the test at once.
    close(fd);
    GTEST_SKIP() << "the port is not reachable at " << address;
  }
  const std::string request = "GET /api/v1/me HTTP/1.1\r\nHost: x\r\nAuthorization: Basic " +
                              base64("anna:secret") + "\r\n\r\n";
  // MSG_NOSIGNAL turns a connection closed by the daemon into an error return; SIGPIPE would end
  // the whole test program.
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  test_support::HTTPReply reply = test_support::readReplyUntilClosed(fd);
  close(fd);
  // The password is right, so the refusal rests on the address alone; a wrong one from this
  // machine gets 401 in the test above.
  EXPECT_EQ(reply.status, 403) << reply.raw;
  EXPECT_NE(reply.body.find("\"forbidden\""), std::string::npos);
}

TEST_F(ApiTest, UnknownPathsAndMethodsAnswerJSON) {
  ApiClient client(port);
  ApiReply unknown = client.call("GET", "/api/v1/nothing");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.json["error"], "not_found");
  EXPECT_EQ(client.call("GET", "/api/v2/me").status, 404);
  // A known path with an unsupported method is 405, an unknown path 404, so the path is looked up
  // before the method.
  EXPECT_EQ(client.call("DELETE", "/api/v1/me").status, 405);
  // The pages still refuse what is not GET or HEAD.
  EXPECT_EQ(test_support::httpRequest(port, "POST", "/status.html").status, 501);
}

TEST_F(ApiTest, ConnectionStaysOpenForRequestsSentWithoutWaiting) {
  ApiClient client = loggedInAs("anna");
  ASSERT_EQ(client.openSession("s1"), "s1");
  ProtocolClient connection(port);
  std::string requests;
  for (int i = 0; i < 3; ++i) {
    // Each body has exactly the two bytes announced. The next request begins right after them, so
    // reading one byte too many or too few would spoil everything that follows.
    requests += "PUT /api/v1/sessions/s1/files/f" + std::to_string(i) +
                " HTTP/1.1\r\nHost: x\r\nCookie: emberd_session=" + client.cookie +
                "\r\nX-CSRF-Token: " + client.csrfToken + "\r\nContent-Length: 2\r\n\r\nok";
  }
  // An error ends the connection: what follows it is not served.
  requests += "PUT /api/v1/sessions/s1/files/no HTTP/1.1\r\nHost: x\r\n\r\n";
  // A valid request that would be answered with 200; the missing 200 below shows that it was not
  // served after the error.
  requests += "GET /api/v1/me HTTP/1.1\r\nHost: x\r\n\r\n";
  connection.sendRaw(requests);
  const std::string raw = test_support::readReplyUntilClosed(connection.fd()).raw;
  size_t created = 0;
  // The replies come back to back in one text, so the uploads are counted by their status lines.
  for (size_t at = raw.find("HTTP/1.1 201"); at != std::string::npos;
       at = raw.find("HTTP/1.1 201", at + 1)) {
    ++created;
  }
  EXPECT_EQ(created, 3u) << raw;
  EXPECT_NE(raw.find("HTTP/1.1 411"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("HTTP/1.1 200"), std::string::npos) << raw;
  EXPECT_EQ(listedPaths(client, "s1"), (std::set<std::string>{"f0", "f1", "f2"}));
}

/// The API's burns on the drive simulator: one reader, one writer.
class ApiBurnTest : public ApiTest {
 protected:
  // The simulated drives must exist before the daemon starts, hence before the base class's SetUp.
  void SetUp() override {
    ASSERT_EQ(test_support::driveSimulator(
                  tree.simDir, {"init", tree.simDir.string(), "--writers", "1", "--readers", "1"})
                  .status,
              0);
    ApiTest::SetUp();
  }

  // Repeats maxOpenSessions because this list replaces the one of ApiTest.
  std::vector<std::string> extraConfig() const override {
    return {"maxOpenSessions=30", "waitForCD=1", "ejectOnReservation=off"};
  }

  /// Polls the job until `holds` is true of it; its last view.
  static json jobUntil(ApiClient& client, int id, const std::function<bool(const json&)>& holds) {
    json last;
    test_support::eventually(
        [&] {
          ApiReply reply = client.call("GET", "/api/v1/jobs/" + std::to_string(id));
          last = reply.json;
          // The condition is asked only about a 200 reply, so it sees a job and not an error
          // object. The last view is returned even if the condition never came true, and callers
          // must check it themselves.
          return reply.status == 200 && holds(last);
        },
        std::chrono::milliseconds(50));
    return last;
  }
};

TEST_F(ApiBurnTest, SessionBurnsAsAJobWhoseDiscHoldsExactlyItsFiles) {
  ASSERT_TRUE(test_support::insertDisc(tree.simDir, "drive1", "cd-r"));
  ApiClient client = loggedInAs("anna");
  ASSERT_EQ(client.openSession("s1"), "s1");
  ASSERT_EQ(client.put("s1", "Ordner%20A/Gr%C3%B6%C3%9Fe.txt", "one").status, 201);
  ASSERT_EQ(client.put("s1", "b.txt", "two").status, 201);
  ApiReply burn =
      client.call("POST", "/api/v1/sessions/s1/burn",
                  R"({"copies":1,"verify":false,"medium":"cd","volume_id":"API_TEST"})");
  ASSERT_EQ(burn.status, 202) << burn.body;
  const int id = burn.json["job_id"].get<int>();
  ASSERT_GT(id, 0);
  // Waits for the end of the job and not for success, so a failed burn reaches the checks below
  // and shows its report and the log.
  const json done = jobUntil(client, id, [](const json& job) { return !job["ended"].is_null(); });
  EXPECT_EQ(done["result"], "ok") << done.dump() << logText();
  EXPECT_EQ(done["state"], "done");
  EXPECT_EQ(done["copies_done"], 1);
  EXPECT_EQ(done["user"], "anna");
  // Reads the image of the simulated disc with a separate tool. "-R" uses the Rock Ridge names,
  // which keep the lower case, blanks and umlauts that plain ISO 9660 names cannot hold.
  const std::string files =
      test_support::runProgram({"isoinfo", "-R", "-f", "-i", (tree.simDir / "drive1.img").string()})
          .output;
  std::set<std::string> onDisc;
  std::istringstream lines(files);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) onDisc.insert(line);
  }
  // Compared as a whole set, so an additional file on the disc fails the test as well as a missing
  // one. The directory counts as an entry of its own.
  EXPECT_EQ(onDisc, (std::set<std::string>{"/b.txt", "/Ordner A", "/Ordner A/Größe.txt"})) << files;
  // The session went with the burn, and the job is in the caller's list.
  EXPECT_EQ(client.call("GET", "/api/v1/sessions/s1").status, 404);
  ApiReply jobs = client.call("GET", "/api/v1/jobs");
  ASSERT_EQ(jobs.status, 200);
  ASSERT_FALSE(jobs.json["jobs"].empty());
  EXPECT_EQ(jobs.json["jobs"][0]["id"], id);
}

TEST_F(ApiBurnTest, OwnerCancelsAJobWaitingForAMediumAndOthersCannot) {
  ApiClient anna = loggedInAs("anna");
  ASSERT_EQ(anna.openSession("s1"), "s1");
  ASSERT_EQ(anna.put("s1", "a.txt", "a").status, 201);
  ApiReply burn = anna.call("POST", "/api/v1/sessions/s1/burn", R"({"medium":"cd"})");
  ASSERT_EQ(burn.status, 202) << burn.body;
  const int id = burn.json["job_id"].get<int>();
  const std::string uri = "/api/v1/jobs/" + std::to_string(id);
  // No disc was inserted, so the job stays in this state and the refusals below meet a job that
  // could still be cancelled.
  jobUntil(anna, id, [](const json& job) { return job["state"] == "waiting_for_medium"; });

  ApiClient bert = loggedInAs("bert");
  // Other accounts' jobs answer 403, unlike their sessions, which answer 404; the list leaves them
  // out altogether.
  EXPECT_EQ(bert.call("GET", uri).status, 403);
  EXPECT_EQ(bert.call("DELETE", uri).json["error"], "forbidden");
  EXPECT_TRUE(bert.call("GET", "/api/v1/jobs").json["jobs"].empty());
  anna.sendToken = false;
  EXPECT_EQ(anna.call("DELETE", uri).json["error"], "csrf");
  anna.sendToken = true;

  ApiReply cancelled = anna.call("DELETE", uri);
  ASSERT_EQ(cancelled.status, 200) << cancelled.body;
  EXPECT_EQ(cancelled.json["state"], "cancelled");
  // The reply to the cancelling already names the new state, but the job ends a little later; only
  // then is a second DELETE sure to meet an ended job and get 409.
  const json ended = jobUntil(anna, id, [](const json& job) { return !job["ended"].is_null(); });
  EXPECT_EQ(ended["result"], "cancelled") << ended.dump();
  EXPECT_EQ(anna.call("DELETE", uri).status, 409);
  EXPECT_EQ(anna.call("GET", "/api/v1/jobs/999999").status, 404);
}

TEST_F(ApiBurnTest, BurnOptionsOutsideTheRulesAreRefused) {
  ApiClient client = loggedInAs("anna");
  ASSERT_EQ(client.openSession("s1"), "s1");
  // Values out of range, wrong types and bodies of the wrong shape all give 400. The volume ID has
  // 34 characters, more than the 32 that ISO 9660 provides; "[1]" is valid JSON but no object, and
  // "{" is no JSON at all.
  for (const char* body :
       {R"({"copies":0})", R"({"copies":"two"})", R"({"medium":"lp"})",
        R"({"volume_id":"0123456789012345678901234567890123"})", R"({"speed":-1})", "[1]", "{"}) {
    ApiReply reply = client.call("POST", "/api/v1/sessions/s1/burn", body);
    EXPECT_EQ(reply.status, 400) << body << ": " << reply.body;
  }
  // The session is still there to be burnt.
  EXPECT_EQ(client.call("GET", "/api/v1/sessions/s1").status, 200);
}

/// The schema `schema` of `document` with its "$ref" followed.
const json& resolved(const json& document, const json& schema) {
  if (!schema.contains("$ref")) return schema;
  // Cuts the fixed prefix by its length: "#/components/schemas/Job" becomes "Job". The schema must
  // exist, since operator[] on a const json does not create a missing key. One reference is
  // followed, not a chain, and the result points into the document, which must outlive it.
  const std::string name =
      schema["$ref"].get<std::string>().substr(strlen("#/components/schemas/"));
  return document["components"]["schemas"][name];
}

/// The places in `value` where a property that `schema` requires is missing, or a value is not
/// of its type, as "where: what"; empty when it conforms.
void checkAgainst(const json& document, const json& schemaIn, const json& value,
                  const std::string& where, std::vector<std::string>& faults) {
  const json& schema = resolved(document, schemaIn);
  // Asked of the resolved schema, because a null is allowed only where the schema says "nullable";
  // elsewhere it goes on and fails the type check.
  if (value.is_null() && schema.value("nullable", false)) return;
  const std::string type = schema.value("type", "");
  // A schema without a type accepts every value. An integer also fits "number", while 5.0 does not
  // fit "integer".
  const bool fits =
      type.empty() || (type == "object" && value.is_object()) ||
      (type == "array" && value.is_array()) || (type == "string" && value.is_string()) ||
      (type == "integer" && value.is_number_integer()) || (type == "number" && value.is_number()) ||
      (type == "boolean" && value.is_boolean());
  // Stops at a wrong type, since looking for properties or items in such a value would make no
  // sense.
  if (!fits) {
    faults.push_back(where + ": not of type " + type + ": " + value.dump());
    return;
  }
  if (type == "object") {
    if (schema.contains("required")) {
      for (const json& name : schema["required"]) {
        if (!value.contains(name.get<std::string>())) {
          faults.push_back(where + ": lacks " + name.get<std::string>());
        }
      }
    }
    if (schema.contains("properties")) {
      // Properties the value lacks are skipped here, as the loop above reports the required ones;
      // properties the schema does not name are not reported. The recursion goes down in the value
      // along with the schema, so it ends even if a schema refers to itself.
      for (const auto& [name, property] : schema["properties"].items()) {
        if (value.contains(name)) {
          checkAgainst(document, property, value[name], where + "." + name, faults);
        }
      }
    }
  }
  if (type == "array" && schema.contains("items")) {
    for (size_t i = 0; i < value.size(); ++i) {
      // The index becomes part of the place, so a fault reads like "/api/v1/jobs get.jobs[0].id:
      // not of type integer".
      checkAgainst(document, schema["items"], value[i], where + "[" + std::to_string(i) + "]",
                   faults);
    }
  }
}

TEST_F(ApiBurnTest, EveryDocumentedOperationAnswersAsItsDocumentSays) {
  ApiClient client = loggedInAs("anna");
  ApiReply fetched = client.call("GET", "/api/v1/openapi.json");
  ASSERT_EQ(fetched.status, 200);
  const json& document = fetched.json;
  ASSERT_TRUE(document.is_object()) << fetched.body;
  EXPECT_EQ(document["openapi"].get<std::string>().substr(0, 2), "3.");

  // A session with a file, and a job that waits for a medium, for the calls below.
  ASSERT_EQ(client.openSession("s1"), "s1");
  ASSERT_EQ(client.openSession("s2"), "s2");
  ASSERT_EQ(client.put("s2", "a.txt", "a").status, 201);
  // No disc is in the drive, so this job is still waiting when the calls below read and cancel it.
  ApiReply submitted = client.call("POST", "/api/v1/sessions/s2/burn", "{}");
  ASSERT_EQ(submitted.status, 202) << submitted.body;
  const std::string job = std::to_string(submitted.json["job_id"].get<int>());

  // Every operation of the document, called in an order in which each finds what it needs.
  struct Call {
    // The path is the document's template with its placeholders and the method its lower-case key,
    // so the pair can be looked up there. The request itself is a function, to be sent only when
    // its turn comes.
    std::string path;
    std::string method;
    std::function<ApiReply()> make;
  };
  // The order matters: s3 is made before its burn is tried, the job is read before it is deleted,
  // s1 gets its file before it is listed and removed, and the logout comes last as it ends the
  // access of the others. The burn sends 0 copies on purpose, so its documented refusal is checked
  // and s3 is not burnt.
  const std::vector<Call> calls = {
      {"/api/v1/openapi.json", "get", [&] { return client.call("GET", "/api/v1/openapi.json"); }},
      {"/api/v1/me", "get", [&] { return client.call("GET", "/api/v1/me"); }},
      {"/api/v1/login", "post", [&] { return client.login("anna", "secret"); }},
      {"/api/v1/sessions", "post",
       [&] { return client.call("POST", "/api/v1/sessions", R"({"id":"s3"})"); }},
      {"/api/v1/sessions/{id}/files/{path}", "put",
       [&] { return client.put("s1", "dir/f%20g.txt", "content", {"X-Emberd-Mode: 640"}); }},
      {"/api/v1/sessions/{id}", "get", [&] { return client.call("GET", "/api/v1/sessions/s1"); }},
      {"/api/v1/jobs", "get", [&] { return client.call("GET", "/api/v1/jobs"); }},
      {"/api/v1/jobs/{id}", "get", [&] { return client.call("GET", "/api/v1/jobs/" + job); }},
      {"/api/v1/jobs/{id}", "delete", [&] { return client.call("DELETE", "/api/v1/jobs/" + job); }},
      // Its report once it ended, or the conflict of a job that still ends.
      {"/api/v1/jobs/{id}/report", "get",
       [&] { return client.call("GET", "/api/v1/jobs/" + job + "/report"); }},
      {"/api/v1/sessions/{id}/burn", "post",
       [&] { return client.call("POST", "/api/v1/sessions/s3/burn", R"({"copies":0})"); }},
      {"/api/v1/sessions/{id}", "delete",
       [&] { return client.call("DELETE", "/api/v1/sessions/s1"); }},
      {"/api/v1/logout", "post", [&] { return client.call("POST", "/api/v1/logout"); }},
  };
  std::set<std::string> documented;
  for (const auto& [path, operations] : document["paths"].items()) {
    for (const auto& [method, operation] : operations.items()) {
      // "parameters" stands beside the methods of a path in OpenAPI and is not an operation.
      if (method != "parameters") documented.insert(path + " " + method);
    }
  }
  std::set<std::string> called;
  for (const Call& call : calls) called.insert(call.path + " " + call.method);
  // Equality works both ways: an operation added to the document without a call here fails the
  // test, and so does a call to one that is no longer documented.
  EXPECT_EQ(documented, called) << "every documented operation is called, and only those";

  for (const Call& call : calls) {
    const std::string name = call.path + " " + call.method;
    ApiReply reply = call.make();
    const json& responses = document["paths"][call.path][call.method]["responses"];
    const std::string status = std::to_string(reply.status);
    // Responses are keyed by the status as text, such as "204". An undocumented status ends the
    // test, since there is no schema to go on with.
    ASSERT_TRUE(responses.contains(status))
        << name << " answered " << reply.status << " " << reply.body;
    const json& response = responses[status];
    // A response documented without content must have an empty body. The document itself is the
    // exception: it may be listed without a schema and still has a body.
    if (!response.contains("content")) {
      EXPECT_TRUE(reply.body.empty() || call.path == "/api/v1/openapi.json") << name;
      continue;
    }
    std::vector<std::string> faults;
    // The operation's name is the root of every reported place, so a fault tells which call it
    // belongs to.
    checkAgainst(document, response["content"]["application/json"]["schema"], reply.json, name,
                 faults);
    EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults) << "\n" << reply.body;
  }
}

}  // namespace
}  // namespace emberd
