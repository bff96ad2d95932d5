// Tests of BufferedInputStream: every byte value, the mark, large and bulk reads, lines, the
// test for waiting input and the silence limit of reads.
#include <gtest/gtest.h>

#include <chrono>

#include "TestDescriptors.h"
#include "net/BufferedInputStream.h"

namespace emberd {
namespace {

using test_support::Pipe;
using test_support::writeAll;

// A pipe stands in for the connection: send() fills its write end, endInput() closes it, and the
// stream reads the other end. Mostly a single thread does both, so bytes must be sent before they
// are read; a read on an empty, open pipe would block unless a silence limit is set. `pipe` is
// declared before `in` because the stream is built from its descriptor. Tests that need another
// buffer size or a bad descriptor build their own stream.
class BufferedInputStreamTest : public ::testing::Test {
 protected:
  Pipe pipe;
  BufferedInputStream in{pipe.readEnd->get(), 4096};

  void send(const std::string& bytes) { writeAll(pipe.writeEnd->get(), bytes); }
  void endInput() { pipe.writeEnd->close(); }
};

TEST_F(BufferedInputStreamTest, DeliversEveryByteValueAndThenEndOfInput) {
  // The length is given because the text begins with a NUL, at which a plain literal would end.
  send(std::string("\x00\x7f\x80\xff", 4));
  endInput();
  EXPECT_EQ(in.read(), 0);
  EXPECT_EQ(in.read(), 127);
  EXPECT_EQ(in.read(), 128);
  EXPECT_EQ(in.read(), 255) << "255 is a byte, not the end of input";
  EXPECT_EQ(in.read(), -1);
  EXPECT_EQ(in.read(), -1);
}

TEST_F(BufferedInputStreamTest, PeekWithMarkOneReadResetDeliversTheSameByteAgain) {
  send("xy");
  EXPECT_EQ(in.read(), 'x');
  in.mark(1);
  EXPECT_EQ(in.read(), 'y');
  in.reset();
  EXPECT_EQ(in.read(), 'y');
}

TEST_F(BufferedInputStreamTest, LargeReadPassesThePieceWholeAfterTheBufferedBytes) {
  const std::string piece(20000, 'p');
  send("ab");
  // Reading one byte draws "ab" into the buffer, so 'b' is waiting there when the large piece
  // arrives.
  EXPECT_EQ(in.read(), 'a');
  send(piece);
  std::string got(piece.size() + 1, '\0');
  EXPECT_EQ(in.read(got.data(), static_cast<int>(got.size())), 1) << "the buffered byte first";
  EXPECT_EQ(got[0], 'b');
  int total = 0;
  while (total < static_cast<int>(piece.size())) {
    // A read may deliver less than asked, so the pieces are added up; the assertion below keeps an
    // early end from looping forever.
    const int n = in.read(got.data() + total, static_cast<int>(got.size()) - total);
    ASSERT_GT(n, 0);
    total += n;
  }
  EXPECT_EQ(got.substr(0, total), piece);
  EXPECT_GT(total, 4096) << "not cut into pieces of the buffer";
}

TEST_F(BufferedInputStreamTest, LargeReadUnderAMarkStillStepsBack) {
  const std::string piece(10000, 'q');
  send(piece);
  // The mark is wider than the 4096-byte buffer, and the read below asks for more than the mark
  // allows. However many bytes it delivers, they must be kept so that reset() gets back to the
  // first.
  in.mark(8192);
  std::string got(piece.size(), '\0');
  const int n = in.read(got.data(), static_cast<int>(got.size()));
  ASSERT_GT(n, 0);
  in.reset();
  EXPECT_EQ(in.read(), 'q');
}

TEST_F(BufferedInputStreamTest, ResetWithoutMarkDoesNothing) {
  send("ab");
  EXPECT_EQ(in.read(), 'a');
  in.reset();
  EXPECT_EQ(in.read(), 'b');
}

TEST_F(BufferedInputStreamTest, ReadingPastTheLimitDropsTheMark) {
  send("abcd");
  // Good for one byte: 'a' is within the limit, 'b' goes past it. Both resets then do nothing and
  // reading goes on with 'c' and 'd'.
  in.mark(1);
  EXPECT_EQ(in.read(), 'a');
  EXPECT_EQ(in.read(), 'b');
  in.reset();
  EXPECT_EQ(in.read(), 'c') << "the mark was dropped, position stays";
  in.reset();
  EXPECT_EQ(in.read(), 'd');
}

TEST_F(BufferedInputStreamTest, MarkSurvivesARefillOfTheBuffer) {
  // The bytes from the mark on are moved to the front when more input is read.
  send("0123456789");
  for (int i = 0; i < 5; ++i) in.read();
  // The mark stands at '5'. Five more reads use up the buffer, so 'a' needs a refill; by 'b' seven
  // bytes have been read, still within the limit of 10.
  in.mark(10);
  for (int i = 0; i < 5; ++i) in.read();
  send("abcdefghij");
  EXPECT_EQ(in.read(), 'a');
  EXPECT_EQ(in.read(), 'b');
  in.reset();
  EXPECT_EQ(in.read(), '5');
}

// One reader hands its buffered bytes to the next: nothing is lost, nothing doubled, also when
// they are more than the next one's buffer holds.
TEST_F(BufferedInputStreamTest, BufferedBytesMoveToAnotherReaderInFrontOfItsInput) {
  send("first\nsecond\n");
  char line[64];
  ASSERT_GT(in.readLine(line, sizeof line), 0);
  EXPECT_STREQ(line, "first\n");
  Pipe otherPipe;
  BufferedInputStream other(otherPipe.readEnd->get(), 4);
  writeAll(otherPipe.writeEnd->get(), "third\n");
  // "second\n" has 7 bytes and the other reader's buffer is 4, so putBack() must make room.
  // "third\n" already waits in the pipe and has to come after it.
  other.putBack(in.takeBuffered());
  EXPECT_EQ(in.takeBuffered(), "");
  ASSERT_GT(other.readLine(line, sizeof line), 0);
  EXPECT_STREQ(line, "second\n");
  ASSERT_GT(other.readLine(line, sizeof line), 0);
  EXPECT_STREQ(line, "third\n");
}

TEST(BufferedInputStreamGrowth, MarkBeyondTheBufferSizeGrowsTheBuffer) {
  Pipe pipe;
  BufferedInputStream in(pipe.readEnd->get(), 16);
  std::string bytes;
  for (int i = 0; i < 40; ++i) bytes += static_cast<char>('A' + i % 26);
  writeAll(pipe.writeEnd->get(), bytes.substr(0, 20));
  // Room for 30 bytes in a buffer of 16. The loops read exactly 30, the last count at which the
  // mark still holds, and the second half is sent later so that more input arrives under the mark.
  in.mark(30);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(in.read(), bytes[i]);
  writeAll(pipe.writeEnd->get(), bytes.substr(20));
  for (int i = 20; i < 30; ++i) EXPECT_EQ(in.read(), bytes[i]);
  in.reset();
  EXPECT_EQ(in.read(), bytes[0]);
}

TEST_F(BufferedInputStreamTest, AvailableIsTrueAtOnceForWaitingInputAndConsumesNothing) {
  send("G");
  // A wait far longer than any delay of a loaded machine: half of it is not used up.
  constexpr int kLongWaitMillis = 60000;
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(in.available(kLongWaitMillis));
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(kLongWaitMillis / 2));
  // Asked a second time to show that the first call did not take the byte.
  EXPECT_TRUE(in.available(kLongWaitMillis));
  EXPECT_EQ(in.read(), 'G');
}

TEST_F(BufferedInputStreamTest, AvailableIsFalseWhenTheSilentPeerLetsTheTimeRunOut) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(in.available(150));
  // 10 ms less than the wait asked for, as leeway for the rounding of timers.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
}

TEST_F(BufferedInputStreamTest, AvailableIsTrueForBufferedBytesWithoutWaiting) {
  send("ab");
  in.read();
  EXPECT_TRUE(in.available(0));
}

TEST_F(BufferedInputStreamTest, AvailableIsTrueAtEndOfInputSoTheReadCanTell) {
  endInput();
  // The end of input counts as available; a false here would look like a silent peer.
  EXPECT_TRUE(in.available(5000));
  EXPECT_EQ(in.read(), -1);
}

TEST_F(BufferedInputStreamTest, SilencePastTheLimitFailsThisReadAndEveryLaterOne) {
  in.setSilenceLimit(50);
  send("ab");
  char two[2];
  EXPECT_EQ(in.read(two, 2), 2);
  EXPECT_FALSE(in.silenceExceeded());
  // The write end is still open, so this -1 comes from the 50 ms limit and not from the end of
  // input.
  EXPECT_EQ(in.read(), -1);
  EXPECT_TRUE(in.silenceExceeded());
  // These bytes do reach the pipe, but the failure is lasting and they are not delivered.
  send("late");
  EXPECT_EQ(in.read(), -1) << "the peer counts as gone";
}

TEST(BufferedInputStreamErrors, ReadErrorCountsAsEndOfInput) {
  // No descriptor has the number -1, so the system's read fails at once.
  BufferedInputStream in(-1, 64);
  EXPECT_EQ(in.read(), -1);
}

TEST_F(BufferedInputStreamTest, LinesEndAfterTheLineFeedOrWhenTheBufferIsFull) {
  // The 20 counts the NUL inside the text: 5 for "noop\n", 11 up to the second line feed and 4 for
  // "rest".
  send(std::string("noop\nabcdefgh\0x\nrest", 20));
  endInput();
  struct Case {
    int size;
    std::string line;  // what the buffer holds, without the terminating NUL
  } cases[] = {
      {64, "noop\n"}, {5, "abcd"}, {64, std::string("efgh\0x\n", 7)}, {64, "rest"}, {64, ""}};
  // The cases share one stream and depend on their order. Size 5 takes 4 characters plus the NUL,
  // "abcd", and the next case goes on with "efgh".
  for (const Case& c : cases) {
    char buffer[64];
    EXPECT_EQ(in.readLine(buffer, c.size), static_cast<int>(c.line.size())) << c.line;
    // Compared by length, because a C string comparison would stop at the NUL within the line.
    EXPECT_EQ(std::string(buffer, c.line.size()), c.line);
    EXPECT_EQ(buffer[c.line.size()], '\0') << c.line;
  }
}

TEST_F(BufferedInputStreamTest, BulkReadsTakeBufferedBytesFirstAndTellWhatIsPending) {
  send("line\ndata");
  char buffer[16];
  EXPECT_EQ(in.readLine(buffer, sizeof buffer), 5);
  EXPECT_TRUE(in.buffered()) << "the data came with the line";
  EXPECT_EQ(in.read(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "dat");
  // Asks for 16 and gets the one byte left: a bulk read does not wait to fill the buffer.
  EXPECT_EQ(in.read(buffer, sizeof buffer), 1);
  EXPECT_FALSE(in.buffered());
  endInput();
  // A bulk read reports the end as 0, where the single-byte read() gives -1.
  EXPECT_EQ(in.read(buffer, sizeof buffer), 0);
}

}  // namespace
}  // namespace emberd
