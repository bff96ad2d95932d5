// Tests of the log: repeated lines, lines from signal handlers, levels and topics, reopening, and
// many threads writing at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/Config.h"
#include "foundation/FilePath.h"
#include "foundation/Log.h"
#include "foundation/StringBuffer.h"
#include "support/TemporaryDirectory.h"

namespace emberd {
namespace {

// Points the process log at a private file for the duration of one test.
class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    log.setDirectory(dir_.c_str());
    log.open(false);
    // Two different lines, so the marker is never taken for a repeat of the last line of the
    // test before.
    log.print(1, "---- setting up ----");
    log.print(1, "---- start ----");
  }
  // Back to the settings of the configuration.
  void TearDown() override {
    log.setLevel(config.logLevel);
    log.setDebugTopics(config.debug->cString());
    log.setDirectory(config.logDir->cString());
  }
  // The lines written since the marker, without their time and thread prefix.
  std::vector<std::string> lines() {
    std::ifstream in(dir_ + "/log");
    std::vector<std::string> result;
    std::string line;
    bool started = false;
    while (std::getline(in, line)) {
      if (line.find("---- start ----") != std::string::npos) {
        started = true;
        continue;
      }
      if (!started) continue;
      size_t mark = line.find(" L");
      bool prefixed =
          line.size() > 8 && line[6] == ' ' && line[7] == 'T' && mark != std::string::npos;
      result.push_back(prefixed ? line.substr(mark + 1) : line);
    }
    return result;
  }
  test_support::TemporaryDirectory scratch_{"log"};
  std::string dir_ = scratch_.path();
};

TEST_F(LogFile, RepeatedLinesAreCounted) {
  log.setLevel(1);
  for (int i = 0; i < 3; ++i) log.print(1, "same");
  log.print(1, "different");
  std::vector<std::string> expected = {"L1 same", "repeated 2 times", "L1 different"};
  EXPECT_EQ(lines(), expected);
}

// A signal handler's line first writes the count of the repeats before it, and it ends the
// run of repeats: the same line again afterwards is written, not counted.
TEST_F(LogFile, SignalLineWritesThePendingCountAndEndsTheRepeats) {
  log.print(1, "same");
  log.print(1, "same");
  log.printFromSignal(1, "from a handler");
  log.print(1, "same");
  log.print(1, "same");
  log.print(1, "different");
  std::vector<std::string> expected = {"L1 same", "repeated 1 times", "L1 from a handler",
                                       "L1 same", "repeated 1 times", "L1 different"};
  EXPECT_EQ(lines(), expected);
}

// Sends `signal` to the calling thread while `handler` takes it; the previous handler comes
// back afterwards.
void raiseWithHandler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(signal, &action, &previous), 0);
  raise(signal);
  sigaction(signal, &previous, nullptr);
}

void logFromHandler(int) { log.printFromSignal(1, "from a handler"); }

/// The time of day ("HHMMSS") and thread id at the start of the entry of `text`, from the
/// file's text; empty when there is none.
std::pair<std::string, std::string> clockAndThread(const std::string& file,
                                                   const std::string& text) {
  size_t at = file.find(" L1 " + text + "\n");
  if (at == std::string::npos) return {};
  size_t lineStart = file.rfind('\n', at) + 1;
  std::string head = file.substr(lineStart, at - lineStart);
  if (head.size() < 9 || head.substr(6, 2) != " T") return {};
  return {head.substr(0, 6), head.substr(8)};
}

/// Whether the time of day `middle` lies from `first` to `last` (across midnight too).
bool clockBetween(const std::string& first, const std::string& middle, const std::string& last) {
  if (first <= last) return first <= middle && middle <= last;
  return first <= middle || middle <= last;
}

// A signal handler's entry looks like any other: the local time of day (a zone far from UTC
// here) and the interrupted thread's id. It is written without a lock, a stream or an
// allocation, all of which the ThreadSanitizer build reports in a handler.
TEST_F(LogFile, SignalLineCarriesTheLocalTimeAndTheInterruptedThread) {
  const char* zone = getenv("TZ");
  const std::string previousZone = zone ? zone : "";
  setenv("TZ", "EMB-5:30", 1);
  tzset();
  log.open(false);
  int thread = 0;
  std::thread([&thread] {
    thread = static_cast<int>(gettid());
    log.print(1, "before");
    raiseWithHandler(SIGUSR1, logFromHandler);
    log.print(1, "after");
  }).join();
  if (zone) {
    setenv("TZ", previousZone.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  log.open(false);
  std::ifstream in(dir_ + "/log");
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto [before, beforeThread] = clockAndThread(file, "before");
  const auto [during, duringThread] = clockAndThread(file, "from a handler");
  const auto [after, afterThread] = clockAndThread(file, "after");
  ASSERT_FALSE(during.empty()) << file;
  EXPECT_TRUE(clockBetween(before, during, after)) << file;
  EXPECT_TRUE(std::all_of(during.begin(), during.end(), ::isdigit)) << file;
  EXPECT_EQ(duringThread.size(), 5u) << file;
  EXPECT_EQ(std::stoi(duringThread), thread) << file;
  EXPECT_EQ(beforeThread, duringThread);
  std::vector<std::string> expected = {"L1 before", "L1 from a handler", "L1 after"};
  EXPECT_EQ(lines(), expected);
}

// A handler's entry has a fixed room: a longer text is cut, and the entry still ends its line.
TEST_F(LogFile, OverlongSignalLineIsCutAndEnds) {
  const std::string text(2000, 'x');
  log.printFromSignal(1, text.c_str());
  log.print(1, "next");
  std::vector<std::string> written = lines();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].substr(0, 5), "L1 xx");
  EXPECT_LT(written[0].size(), text.size());
  EXPECT_EQ(written[0].find_first_not_of('x', 3), std::string::npos) << written[0];
  EXPECT_EQ(written[1], "L1 next");
}

TEST_F(LogFile, LineFeedsBecomeBreaks) {
  log.write(1, emptyString + "one\ntwo\nthree");
  std::vector<std::string> expected = {"L1 one<br>two<br>three"};
  EXPECT_EQ(lines(), expected);
}

TEST_F(LogFile, LineFeedsAtTheEdgesBecomeBreaks) {
  const std::pair<const char*, const char*> cases[] = {
      {"\n", "L1 <br>"}, {"a\n", "L1 a<br>"}, {"\nb", "L1 <br>b"}, {"x\n\ny", "L1 x<br><br>y"}};
  std::vector<std::string> expected;
  for (const auto& [text, entry] : cases) {
    log.print(1, text);
    expected.push_back(entry);
  }
  EXPECT_EQ(lines(), expected);
}

// A zero byte ends what is written of a text, but the whole text counts for the repeats.
TEST_F(LogFile, TextEndsAtAZeroByteButCountsInFull) {
  const char bytes[] = {'a', '\0', 'b'};
  StringBuffer first;
  first.append(bytes, 3);
  StringBuffer second;
  second.append(bytes, 2);
  String once(first);
  String other(second);
  log.write(1, once);
  log.write(1, once);
  log.write(1, other);
  std::vector<std::string> expected = {"L1 a", "repeated 1 times", "L1 a"};
  EXPECT_EQ(lines(), expected);
}

// Every entry starts with the local time of day and the writing thread's id; lines of the
// same text from another thread still count as repeats.
TEST_F(LogFile, EntriesCarryTimeAndThreadAndRepeatsSpanThreads) {
  log.setLevel(2);
  log.print(2, "from both");
  std::thread([] { log.print(2, "from both"); }).join();
  log.print(2, "last");
  std::ifstream in(dir_ + "/log");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = text.find("L2 from both");
  ASSERT_NE(at, std::string::npos);
  size_t lineStart = text.rfind('\n', at) + 1;
  const std::string head = text.substr(lineStart, at - lineStart);
  ASSERT_GE(head.size(), 14u) << head;
  EXPECT_TRUE(std::all_of(head.begin(), head.begin() + 6, ::isdigit)) << head;
  EXPECT_EQ(head.substr(6, 2), " T") << head;
  EXPECT_EQ(std::stoi(head.substr(8)), static_cast<int>(gettid())) << head;
  std::vector<std::string> expected = {"L2 from both", "repeated 1 times", "L2 last"};
  EXPECT_EQ(lines(), expected);
}

TEST_F(LogFile, LevelFilterAndFormattedLines) {
  log.setLevel(3);
  log.printf4("dropped %d", 4);
  log.printf3("kept %d", 3);
  log.printf(2, "level %s", "two");
  std::vector<std::string> expected = {"L3 kept 3", "L2 level two"};
  EXPECT_EQ(lines(), expected);
}

TEST_F(LogFile, DebugTopics) {
  log.setLevel(1);
  log.setDebugTopics("Process,HTTPServer");
  log.debug("Process", "pid %d", 12);
  log.debug("StatusServer", "not written");
  log.debug("HTTPServer", emptyString + "request " + 1);
  log.setLevel(9);
  log.debug("threads", "any topic at level 9");
  std::vector<std::string> expected = {"L* pid 12", "L9 HTTPServer request 1",
                                       "L* any topic at level 9"};
  EXPECT_EQ(lines(), expected);
}

TEST_F(LogFile, ReopenStartsANewFileAfterItWasMoved) {
  log.print(1, "before move");
  ASSERT_EQ(rename((dir_ + "/log").c_str(), (dir_ + "/log.1").c_str()), 0);
  log.reopen();
  log.print(1, "---- start ----");
  log.print(1, "after move");
  std::vector<std::string> expected = {"L1 after move"};
  EXPECT_EQ(lines(), expected);
}

TEST_F(LogFile, RequestedReopenAnnouncesInTheOldFileAndWritesTheNextLineToANewOne) {
  ASSERT_EQ(rename((dir_ + "/log").c_str(), (dir_ + "/log.1").c_str()), 0);
  log.requestReopen("reopening now");
  log.print(1, "---- start ----");
  log.print(1, "in the new file");
  std::vector<std::string> expected = {"L1 in the new file"};
  EXPECT_EQ(lines(), expected);
  std::ifstream old(dir_ + "/log.1");
  std::stringstream oldText;
  oldText << old.rdbuf();
  EXPECT_NE(oldText.str().find("L1 reopening now"), std::string::npos);
}

// The count report of live StringBuffers is itself a log line: writing a line while many
// buffers are alive must not build a buffer under the log's mutex (that deadlocked).
TEST_F(LogFile, LinesWhileManyBuffersAreAliveDoNotDeadlock) {
  std::vector<std::unique_ptr<StringBuffer>> buffers;
  for (int i = 0; i < 300; ++i) {
    buffers.push_back(std::make_unique<StringBuffer>(1));
    log.printf(1, "line %d", i);
  }
  std::vector<std::string> written = lines();
  EXPECT_NE(std::find(written.begin(), written.end(), "L1 line 299"), written.end());
}

TEST_F(LogFile, FailedReopenLeavesNoLogUntilTheNextReopen) {
  ASSERT_EQ(rename((dir_ + "/log").c_str(), (dir_ + "/log.1").c_str()), 0);
  log.setDirectory((dir_ + "/missing").c_str());
  log.reopen();
  log.print(1, "dropped while there is no log");
  log.setDirectory(dir_.c_str());
  log.reopen();
  log.print(1, "---- start ---- in the new file");
  log.print(1, "back again");
  std::vector<std::string> expected = {"L1 back again"};
  EXPECT_EQ(lines(), expected);
}

// A reopen closes the stream that other threads write to; none of them may still use it
// (the sanitizer builds catch a flush of a closed stream).
TEST_F(LogFile, ReopeningWhileOtherThreadsWriteLosesNoLine) {
  constexpr int kLines = 3000;
  std::atomic<int> running{3};
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([w, &running] {
      for (int i = 0; i < kLines; ++i) log.printf(1, "writer %d line %d", w, i);
      --running;
    });
  }
  while (running > 0) log.reopen();
  for (std::thread& writer : writers) writer.join();
  std::vector<std::string> written = lines();
  for (int w = 0; w < 3; ++w) {
    std::string last = "L1 writer " + std::to_string(w) + " line " + std::to_string(kLines - 1);
    EXPECT_NE(std::find(written.begin(), written.end(), last), written.end()) << last;
  }
}

// Threads logging at once share one writer: every line arrives once and in each thread's own
// order, the unawaited ones included (the writer leaves only with nothing queued), and a
// line written the ordinary way is in the file by the time the call returns.
TEST_F(LogFile, ThreadsLoggingAtOnceLoseNothingAndFindTheirOwnLinesWritten) {
  constexpr int kThreads = 6;
  constexpr int kLines = 400;
  std::atomic<int> unwritten{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kThreads; ++w) {
    writers.emplace_back([this, w, &unwritten] {
      for (int i = 0; i < kLines; ++i) {
        std::string text = "writer " + std::to_string(w) + " line " + std::to_string(i);
        if (i % 2 == 0) {
          log.printUnawaited(1, text);
          continue;
        }
        log.print(1, text.c_str());
        if (i % 4 != 1) continue;
        std::ifstream in(dir_ + "/log");
        std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (file.find(text + "\n") == std::string::npos) ++unwritten;
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(unwritten, 0);
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines()) {
    int w = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "L1 writer %d line %d", &w, &i), 2) << line;
    ASSERT_EQ(i, next[w]) << line;
    ++next[w];
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

TEST_F(LogFile, ReopenLeavesStandardOutputAlone) {
  ::testing::internal::CaptureStdout();
  log.open(true);
  log.reopen();
  log.print(1, "still on standard output");
  std::string printed = ::testing::internal::GetCapturedStdout();
  log.open(false);
  EXPECT_NE(printed.find(" L1 still on standard output\n"), std::string::npos) << printed;
}

TEST_F(LogFile, NonTemporaryStringFreeIsLogged) {
  String kept("precious");
  String::free(&kept);
  std::vector<std::string> expected = {"L1 String::free: non-tmp string: <precious>"};
  EXPECT_EQ(lines(), expected);
}

}  // namespace
}  // namespace emberd
