// Tests of RequestTokenizer and HTTPRequest: words, malformed requests, line ends and the reader's
// deadline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "WebTestSupport.h"
#include "support/CapturedLog.h"
#include "support/Polling.h"
#include "support/ThrownMessage.h"
#include "web/HTTPRequest.h"
#include "web/RequestTokenizer.h"

namespace emberd {
namespace {

using test_support::messageOf;

/// A request's bytes behind a real pipe, read through the stream the web server uses.
class RequestInput {
 public:
  // With `ended` false the write end stays open, so a reader that wants more bytes waits instead
  // of meeting the end of input. When the pipe cannot be made or filled, `in` stays null and so
  // does stream().
  explicit RequestInput(const std::string& bytes, bool ended = true) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    readEnd = fds[0];
    writeEnd = fds[1];
    // All bytes are written before anything reads them, on the same thread. A request larger than
    // the pipe's capacity would block in write() for good.
    fcntl(writeEnd, F_SETPIPE_SZ, 1 << 20);
    if (!bytes.empty() && ::write(writeEnd, bytes.data(), bytes.size()) < 0) return;
    if (ended) closeWriter();
    in = std::make_unique<BufferedInputStream>(readEnd, 4096);
  }
  ~RequestInput() {
    closeWriter();
    ::close(readEnd);
  }
  // Setting the descriptor to -1 lets a test close the writer early and the destructor call this
  // again. A second close of the same number could hit a descriptor opened in the meantime.
  void closeWriter() {
    if (writeEnd >= 0) ::close(writeEnd);
    writeEnd = -1;
  }
  BufferedInputStream* stream() { return in.get(); }
  int writer() const { return writeEnd; }

 private:
  int readEnd = -1;
  int writeEnd = -1;
  std::unique_ptr<BufferedInputStream> in;
};

// HTTPRequest parses in its constructor, so building one inside the lambda is the whole run, and
// the exception's text is the result.
std::string parseError(const std::string& bytes) {
  RequestInput input(bytes);
  return test_support::messageOf([&] { HTTPRequest request(input.stream()); });
}

TEST(RequestTokenizer, SplitsWordsColonsCommasAndLineEnds) {
  // "x:80" comes back as three words, because colons and commas are words of their own even
  // without blanks around them. The two line feeds at the end are two line ends, the second being
  // an empty line.
  RequestInput input("Host: x:80\r\nA,b\n\n");
  RequestTokenizer tokenizer(input.stream());
  using Token = RequestTokenizer::Token;
  const char* words[] = {"Host", ":", "x", ":", "80"};
  for (const char* word : words) {
    ASSERT_EQ(tokenizer.nextToken(), Token::word);
    EXPECT_STREQ(tokenizer.text().cString(), word);
  }
  EXPECT_EQ(tokenizer.nextToken(), Token::endOfLine) << "CR LF is one line end";
  const char* second[] = {"A", ",", "b"};
  for (const char* word : second) {
    ASSERT_EQ(tokenizer.nextToken(), Token::word);
    EXPECT_STREQ(tokenizer.text().cString(), word);
  }
  EXPECT_EQ(tokenizer.nextToken(), Token::endOfLine);
  EXPECT_EQ(tokenizer.nextToken(), Token::endOfLine);
  EXPECT_EQ(tokenizer.nextToken(), Token::endOfInput);
}

TEST(RequestTokenizer, CutsWordsAt1024BytesAndDropsAWordCutByTheEnd) {
  // The 1030 letters come back as 1024 and then 6, so a long word is split and nothing of it is
  // lost. "tail" has no blank or line end behind it and is therefore reported as the end of the
  // input, not as a word.
  RequestInput input(std::string(1030, 'a') + " tail");
  RequestTokenizer tokenizer(input.stream());
  ASSERT_EQ(tokenizer.nextToken(), RequestTokenizer::Token::word);
  EXPECT_EQ(tokenizer.text().length(), 1024);
  ASSERT_EQ(tokenizer.nextToken(), RequestTokenizer::Token::word);
  EXPECT_EQ(tokenizer.text().length(), 6);
  EXPECT_EQ(tokenizer.nextToken(), RequestTokenizer::Token::endOfInput) << "\"tail\" is unended";
}

TEST(HTTPRequest, MalformedRequestsNameWhatWasExpected) {
  struct Case {
    std::string bytes;
    const char* error;
  };
  // Two cases follow from the tokenizer's splitting. "/a:b" is three words, so ":" is taken for
  // the protocol and "b" stands where the line should end. The URI of 1101 bytes is cut at 1024,
  // its other 77 bytes pass for the protocol, and "HTTP/1.0" is one word too many. The last two
  // cases lack the empty line that ends the headers, so the parser still looks for a header when
  // the input is over.
  const Case cases[] = {
      {"", "method expected"},
      {"\r\n", "method expected"},
      {"GET\r\n", "URI expected"},
      {"GET /\r\n", "protocol expected"},
      {"GET /a:b HTTP/1.0\r\n\r\n", "EOL expected"},
      {"GET /" + std::string(1100, 'x') + " HTTP/1.0\r\n\r\n", "EOL expected"},
      {"GET / HTTP/1.0\r\nHost x\r\n\r\n", ": expected"},
      {"GET / HTTP/1.0\r\nHost: x\r\n", ": expected"},
      {"GET / HTTP/1.0\r\nHost: x", ": expected"},
  };
  for (const Case& c : cases) EXPECT_EQ(parseError(c.bytes), c.error) << c.bytes.substr(0, 40);
}

TEST(HTTPRequest, AcceptsALowerCaseGetWithLineFeedsOnly) {
  // The method keeps the spelling of the client, while the check for GET ignores case. Code that
  // compares getMethod() itself has to allow for both.
  RequestInput input("get /index.html HTTP/1.0\nHost: example:80\n\n");
  HTTPRequest request(input.stream());
  EXPECT_STREQ(request.getMethod().cString(), "get");
  EXPECT_TRUE(request.isGetOrHead());
  EXPECT_STREQ(request.getURI().cString(), "/index.html");
  EXPECT_STREQ(request.getProtocol().cString(), "HTTP/1.0");
  EXPECT_STREQ(request.getHost().cString(), "example") << "the port is not part of the host";
}

TEST(HTTPRequest, OtherMethodsReadNothingBehindTheMethod) {
  RequestInput input("OPTIONS /x HTTP/1.0\r\n\r\n");
  HTTPRequest request(input.stream());
  EXPECT_STREQ(request.getMethod().cString(), "OPTIONS");
  EXPECT_EQ(request.getURI().length(), 0);
  // The blank that ended the method is still in the stream, which shows that the parser stopped
  // right there and took no delimiter with it.
  EXPECT_EQ(input.stream()->read(), ' ');
}

// POST, PUT and DELETE are the API's: their URI tells whether the request is one.
TEST(HTTPRequest, ChangingMethodsOfPagesReadNothingBehindTheirURI) {
  for (const char* method : {"POST", "PUT", "DELETE"}) {
    RequestInput input(std::string(method) + " /x HTTP/1.0\r\n\r\n");
    HTTPRequest request(input.stream());
    EXPECT_STREQ(request.getMethod().cString(), method);
    EXPECT_STREQ(request.getURI().cString(), "/x");
    EXPECT_FALSE(request.isApi());
    // Here the URI has been read as well, and the next byte is the blank that ended it. The
    // protocol and the headers remain unread.
    EXPECT_EQ(input.stream()->read(), ' ') << method;
  }
}

// The bytes behind a "KLNX" request line are the command protocol's: the request takes its
// whole line and not a byte more.
TEST(HTTPRequest, KlnxTakesItsWholeRequestLineAndNothingBehindIt) {
  struct Case {
    const char* bytes;
    const char* left;
    // True when the line ended in a CR and no further byte had arrived: the LF of that line may
    // still come, and whoever reads on has to drop it.
    bool lineFeedMayFollow;
  };
  // A CR ends the line by itself, and an LF directly behind it belongs to the same end. In
  // "KLNX\r\r\n" the second CR is no LF, so "\r\n" is left for the command protocol. After
  // "KLNX\r" the request must return without waiting to see whether an LF follows.
  const Case cases[] = {
      {"KLNX\r\nnoop\r\n", "noop\r\n", false},
      {"klnx\nnoop\n", "noop\n", false},
      {"KLNX / HTTP/1.0\r\nnoop\n", "noop\n", false},
      {"KLNX\r\r\n", "\r\n", false},
      {"KLNX\r", "", true},
      {"KLNX\r\n", "", false},
  };
  for (const Case& c : cases) {
    // The writer stays open, so a request that asked for a byte beyond its line would hang here
    // instead of being told that the input ended.
    RequestInput input(c.bytes, false);
    HTTPRequest request(input.stream());
    EXPECT_STREQ(request.getMethod().cString(), c.bytes[0] == 'k' ? "klnx" : "KLNX");
    EXPECT_EQ(request.lineFeedMayFollow(), c.lineFeedMayFollow) << c.bytes;
    // The stream reads up to 4096 bytes ahead, so what follows the line already sits in its buffer
    // and has to be taken from there, not from the descriptor.
    EXPECT_EQ(input.stream()->takeBuffered(), c.left) << c.bytes;
  }
}

TEST(HTTPRequest, AcceptLanguageIsOrderedByQuality) {
  // The client's order is de, en, fr. Sorting by quality gives de, which has no q and comes first,
  // then fr with 0.8 and en with 0.5; qualities are kept as whole percents, 80 and 50.
  RequestInput input("GET / HTTP/1.0\r\nAccept-Language: de, en;q=0.5, fr;q=0.8\r\n\r\n");
  HTTPRequest request(input.stream());
  const AcceptLanguage& languages = request.getAcceptLanguage();
  ASSERT_EQ(languages.getCount(), 3);
  EXPECT_STREQ(languages.getEntry(0).suffix().cString(), "de");
  EXPECT_STREQ(languages.getEntry(1).suffix().cString(), "fr");
  EXPECT_EQ(languages.getEntry(1).quality, 80);
  EXPECT_STREQ(languages.getEntry(2).suffix().cString(), "en");
  EXPECT_EQ(languages.getEntry(2).quality, 50);
}

TEST(HTTPRequest, HugeHeaderValuesAndHighBytesDoNotDisturbTheNextHeader) {
  // The value is 7890 bytes long, more than the stream's buffer of 4096, so it spans several
  // reads. The byte 0xC8 in the next header is negative where char is signed and must not be
  // mistaken for an end or used as an index.
  std::string words;
  for (int i = 0; i < 1500; ++i) words += " w" + std::to_string(i);
  RequestInput input("GET / HTTP/1.0\r\nX-Long:" + words + "\r\nX-High: a\xC8z\r\nHost: h\r\n\r\n");
  HTTPRequest request(input.stream());
  EXPECT_STREQ(request.getHost().cString(), "h");
}

TEST(HTTPRequest, ASilentClientEndsTheRequestWhenTheReadTimeRunsOut) {
  RequestInput input("GET / HTTP/1.0\r\nHost: h\r\n", false);
  std::string message;
  std::chrono::steady_clock::duration took{};
  // A request that waited for the client itself would end only once the client goes.
  EXPECT_TRUE(test_support::endsWithin(
      [&] {
        auto start = std::chrono::steady_clock::now();
        message =
            messageOf([&] { HTTPRequest request(input.stream(), 200); }, "the request never ended");
        took = std::chrono::steady_clock::now() - start;
      },
      [&] { input.closeWriter(); }))
      << "the request waits for the silent client";
  // Running out of time looks to the parser like the end of the input: the empty line is missing,
  // just as in the malformed request that stops after "Host: x\r\n".
  EXPECT_EQ(message, ": expected");
  // The lower bound proves that the request did wait and did not fail at once. The 10 ms below the
  // limit of 200 allow for rounding between clocks.
  EXPECT_GE(took, std::chrono::milliseconds(190));
}

TEST(HTTPRequest, ATricklingClientIsCutAtTheReadTimeInAll) {
  // The header value has no line end, so each byte that trickles in prolongs the same value and
  // the request can finish only through its time limit.
  RequestInput input("GET / HTTP/1.0\r\nX-Slow: ", false);
  std::atomic<bool> done{false};
  // One byte every 20 ms: a limit that restarted per byte would never run out.
  auto trickle = std::async(std::launch::async, [&input, &done] {
    while (!done && ::write(input.writer(), "x", 1) == 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::chrono::steady_clock::duration took{};
  EXPECT_TRUE(test_support::endsWithin(
      [&] {
        auto start = std::chrono::steady_clock::now();
        // The message is dropped on purpose, as only the time taken matters here.
        messageOf([&] { HTTPRequest request(input.stream(), 300); }, "the request never ended");
        took = std::chrono::steady_clock::now() - start;
      },
      [&] {
        // The order matters: the trickling thread has to be finished before its descriptor is
        // closed, or it could write to a closed or reused number.
        done = true;
        trickle.wait();
        input.closeWriter();
      }))
      << "the request lasts for as long as the client trickles";
  // When the request ended by itself, the thread may still be writing. It uses `input` and `done`,
  // so it has to stop before they go out of scope; setting the flag and waiting again does no harm
  // if both were done already.
  done = true;
  trickle.wait();
  EXPECT_GE(took, std::chrono::milliseconds(290));
}

TEST(HTTPRequest, HeaderLinesAreTracedAsDebugLinesWithNameAndValue) {
  test_support::CapturedLog trace(1, "HTTPRequest");
  RequestInput input("GET / HTTP/1.0\r\nHost: h:80\r\nX-Empty:\r\n\r\n");
  HTTPRequest request(input.stream());
  std::string text = trace.text();
  // The value is traced as its words joined by blanks, so "h:80" appears as "h : 80". A header
  // without a value still gets its line, with an empty pair of brackets.
  EXPECT_NE(text.find(" L* - <Host> <h : 80>\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" L* - <X-Empty> <>\n"), std::string::npos) << text;
}

TEST(HTTPRequest, CopiesKeepTheirOwnUri) {
  RequestInput input("GET /a HTTP/1.0\r\n\r\n");
  HTTPRequest request(input.stream());
  HTTPRequest copy = request;
  copy.setURI(String("/b"));
  EXPECT_STREQ(request.getURI().cString(), "/a");
  EXPECT_STREQ(copy.getURI().cString(), "/b");
}

TEST(HTTPRequest, ApiRequestKeepsTheHeadersTheApiReadsAndLeavesTheBody) {
  // The header names are sent in mixed case and looked up in lower case. A header the API does not
  // read gives a null pointer, which callers have to check before they use the result.
  RequestInput input(
      "PUT /api/v1/sessions/s/files/a HTTP/1.1\r\nContent-Length: 4\r\n"
      "cookie: a=1; emberd_session=abc\r\nX-Other: dropped\r\nX-Emberd-Mode: 600\r\n"
      "Content-Length: 9\r\n\r\nbody");
  HTTPRequest request(input.stream());
  EXPECT_TRUE(request.isApi());
  EXPECT_STREQ(request.getMethod().cString(), "PUT");
  ASSERT_NE(request.apiHeader("content-length"), nullptr);
  EXPECT_EQ(*request.apiHeader("content-length"), "4") << "the first of a header counts";
  EXPECT_EQ(*request.apiHeader("cookie"), "a=1; emberd_session=abc");
  EXPECT_EQ(*request.apiHeader("x-emberd-mode"), "600");
  EXPECT_EQ(request.apiHeader("x-other"), nullptr);
  // The fifth byte stays zero and ends the string. Getting exactly "body" shows that parsing
  // stopped right behind the empty line.
  char body[5] = {};
  EXPECT_EQ(input.stream()->read(body, 4), 4);
  EXPECT_STREQ(body, "body");
}

}  // namespace
}  // namespace emberd
