// Tests of HTTPResponse: status texts, the exact headers of error and redirect answers, file types
// and the file that follows the body.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "WebTestSupport.h"
#include "support/ThrownMessage.h"
#include "web/HTTPResponse.h"

namespace emberd {
namespace {

using test_support::bodyOf;
using test_support::messageOf;
using test_support::openDescriptorCount;
using test_support::readAll;
using test_support::TemporaryConfigDir;

/// Sends a response into a pipe and returns the bytes that came out.
std::string sent(HTTPResponse& response, bool headerOnly = false) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "";
  // The whole response is written before the first byte is read, on one thread. One that exceeds
  // the pipe's capacity would block in send() forever.
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  {
    // The writer lives in its own block so that it is gone before its descriptor is closed below.
    PrintWriter writer(fds[1]);
    if (headerOnly) {
      response.sendHeader(writer);
    } else {
      response.send(writer);
    }
  }
  ::close(fds[1]);
  // The end of a pipe shows only when its write end is closed, so the close has to come before
  // this read.
  std::string bytes = readAll(fds[0]);
  ::close(fds[0]);
  return bytes;
}

TEST(HTTPResponse, StatusCodesSetTheirTextsAndOthersKeepThePreviousOne) {
  HTTPResponse response;
  EXPECT_EQ(response.getStatus(), 200);
  EXPECT_STREQ(response.getStatusText().cString(), "OK");
  // 200 comes last on purpose: it leaves "OK" as the text that the unknown code 418 below has to
  // keep.
  const std::pair<int, const char*> codes[] = {
      {301, "Moved Permanently"}, {404, "Not Found"}, {501, "Not Implemented"}, {200, "OK"}};
  for (const auto& [code, text] : codes) {
    response.setStatus(code);
    EXPECT_STREQ(response.getStatusText().cString(), text) << code;
  }
  // An unknown code changes the number alone, so the status line would carry the text of the last
  // known code.
  response.setStatus(418);
  EXPECT_EQ(response.getStatus(), 418);
  EXPECT_STREQ(response.getStatusText().cString(), "OK");
}

TEST(HTTPResponse, NotFoundSendsTheExactHeaderAndErrorPage) {
  // The factory functions return a new object that the caller has to delete.
  std::unique_ptr<HTTPResponse> response(HTTPResponse::notFound());
  std::string page =
      "<html>\n<head><title>Not Found</title></head>\n"
      "<body><h1>Error 404: Not Found</h1></body>\n</html>\n";
  std::string expected =
      "HTTP/1.0 404 Not Found\r\nServer: Emberd/0.1\r\nConnection: close\r\n"
      "Content-Length: " +
      std::to_string(page.size()) + "\r\nContent-Type: text/html\r\n\r\n" + page;
  EXPECT_EQ(sent(*response), expected);
  // The count covers the body only, not the status line or the headers.
  EXPECT_EQ(response->getBytesSent(), static_cast<int>(page.size()));
}

TEST(HTTPResponse, RedirectCarriesTheLocationAfterTheStatusLine) {
  std::unique_ptr<HTTPResponse> response(HTTPResponse::redirect(String("http://h:12411")));
  std::string bytes = sent(*response);
  // rfind with position 0 can match only at the very start, so this compares a prefix. The
  // Location line has to come directly behind the status line.
  EXPECT_EQ(bytes.rfind("HTTP/1.0 301 Moved Permanently\r\nLocation: http://h:12411\r\n", 0), 0u)
      << bytes;
}

TEST(HTTPResponse, NotImplementedIs501) {
  std::unique_ptr<HTTPResponse> response(HTTPResponse::notImplemented());
  EXPECT_EQ(sent(*response).rfind("HTTP/1.0 501 Not Implemented\r\n", 0), 0u);
}

TEST(HTTPResponse, FileTypesFollowTheCaseSensitiveEnding) {
  TemporaryConfigDir dir;
  // "logo.PNG" gets the default type because endings are compared with their case, and a name
  // without an ending gets the same default.
  const std::pair<const char*, const char*> cases[] = {
      {"a.html", "text/html"},        {"a.ico", "image/x-icon"},
      {"a.jar", "application/x-jar"}, {"a.jnlp", "application/x-java-jnlp-file"},
      {"a.png", "image/png"},         {"logo.PNG", "application/octet-stream"},
      {"a.gif", "image/gif"},         {"A.java", "text/plain"},
      {"a.txt", "text/plain"},        {"noending", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) {
    dir.write(name, "12345");
    HTTPResponse response;
    response.setFile(String(dir.path(name).c_str()));
    // Only the header is sent, yet its length is 5: the size comes from the file itself and not
    // from bytes already copied.
    std::string header = sent(response, true);
    EXPECT_NE(header.find(std::string("Content-Type: ") + type + "\r\n"), std::string::npos)
        << name;
    EXPECT_NE(header.find("Content-Length: 5\r\n"), std::string::npos) << name;
  }
}

TEST(HTTPResponse, FileContentFollowsTheBodyInBlocks) {
  TemporaryConfigDir dir;
  std::string content(10000, 'f');
  // The one different byte marks a position. A block that was lost, repeated or shifted would move
  // it even if the total length came out right. At 4096 bytes a block, the content would take two
  // full blocks and a rest of 1808.
  content[4096] = 'X';
  dir.write("big.bin", content);
  HTTPResponse response;
  response.setFile(String(dir.path("big.bin").c_str()));
  std::string bytes = sent(response);
  EXPECT_EQ(bodyOf(bytes), content);
  EXPECT_EQ(response.getBytesSent(), 10000);
}

TEST(HTTPResponse, MissingFileThrowsCannotOpenWithThePath) {
  HTTPResponse response;
  // setFile opens the file at once, so a missing one is noticed before any byte of the answer has
  // gone out.
  EXPECT_EQ(messageOf([&] { response.setFile(String("/nonexistent/file.html")); },
                      "expected an exception"),
            "Cannot open /nonexistent/file.html");
}

TEST(HTTPResponse, ATakeOverKeepsTheOpenFile) {
  TemporaryConfigDir dir;
  dir.write("x.txt", "content");
  auto* original = new HTTPResponse();
  original->setFile(String(dir.path("x.txt").c_str()));
  // The new response takes over the object behind the pointer, which the test neither deletes nor
  // uses again. The file has to stay open through the change, because its content is sent only
  // afterwards.
  HTTPResponse response(original);
  EXPECT_EQ(bodyOf(sent(response)), "content");
}

TEST(HTTPResponse, ItsFileIsClosedWhenReplacedHandedOverOrDroppedUnsent) {
  TemporaryConfigDir dir;
  dir.write("x.txt", "content");
  const String path(dir.path("x.txt").c_str());
  // Counting the process's open descriptors shows a leak that the response itself would not
  // reveal.
  int before = openDescriptorCount();
  {
    HTTPResponse response;
    response.setFile(path);
    response.setFile(path);  // the first file goes
    // Two files were opened but one is left, so the second setFile closed the first. The response
    // is never sent, which leaves the last one to the destructor.
    EXPECT_EQ(openDescriptorCount(), before + 1);
  }
  EXPECT_EQ(openDescriptorCount(), before);
  {
    auto* original = new HTTPResponse();
    original->setFile(path);
    HTTPResponse response(original);
    // Handing over must leave exactly one descriptor: none would mean that the file went with the
    // original, two that it was opened again.
    EXPECT_EQ(openDescriptorCount(), before + 1);
  }
  EXPECT_EQ(openDescriptorCount(), before);
}

}  // namespace
}  // namespace emberd
