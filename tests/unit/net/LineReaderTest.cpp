// Tests of LineReader: line ends, full buffers, carried-over text, time-outs and read errors.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "TestDescriptors.h"
#include "net/LineReader.h"
#include "support/ThrownMessage.h"

namespace emberd {
namespace {

using test_support::messageOf;
using test_support::Pipe;
using test_support::writeAll;

// Bytes go into a pipe and come out of a LineReader as lines without their terminators. readLine()
// takes a time-out in seconds, gives nullptr at the end of input and throws when the time runs
// out. readAllLines() therefore needs the write end closed beforehand, or its last call would end
// in an exception. Tests that write in several steps place a readLine() between them, which fixes
// what the reader has buffered when the next bytes arrive.
std::vector<std::string> readAllLines(LineReader& reader) {
  std::vector<std::string> lines;
  while (char* line = reader.readLine(5)) lines.emplace_back(line);
  return lines;
}

// `input` is sent whole, `lines` is what must come back, and `name` tells the cases apart in a
// failure.
struct LineCase {
  const char* name;
  std::string input;
  std::vector<std::string> lines;
};

TEST(LineReader, SplitsCompleteInputIntoLines) {
  // A backspace ends a line as well, but what it leaves of the text begins the next one:
  // "abc\bZ\n" gives "abc", then "ab" plus "Z". Further backspaces go on erasing, and those beyond
  // the start of the text have no effect. After a line feed a second one is swallowed, while a CR
  // there makes an empty line.
  const LineCase cases[] = {
      {"CR LF", "abc\r\ndef\n", {"abc", "def"}},
      {"CR alone", "abc\rdef\n", {"abc", "def"}},
      {"LF LF is taken as one", "abc\n\nx\n", {"abc", "x"}},
      {"LF CR gives an empty line", "abc\n\rx\n", {"abc", "", "x"}},
      {"backspaces erase the next line's start", "12\b\b34\n", {"12", "34"}},
      {"one backspace keeps the rest", "abc\bZ\n", {"abc", "abZ"}},
      {"more backspaces than text", "a\b\b\bb\n", {"a", "b"}},
      {"last line without terminator", "one\ntwo", {"one", "two"}},
      {"empty input", "", {}},
      {"blank lines in the middle", "a\r\n\r\nb\n", {"a", "", "b"}},
  };
  for (const LineCase& c : cases) {
    Pipe pipe;
    writeAll(pipe.writeEnd->get(), c.input);
    // Input and its end are in place before the reader exists, so the result does not depend on
    // timing.
    pipe.writeEnd->close();
    LineReader reader(pipe.readEnd->get());
    EXPECT_EQ(readAllLines(reader), c.lines) << c.name;
    EXPECT_EQ(reader.readLine(5), nullptr) << c.name << ": stays at the end";
  }
}

TEST(LineReader, FullBufferWithoutTerminatorIsOneLine) {
  Pipe pipe;
  LineReader reader(pipe.readEnd->get());
  // As many bytes as a line can hold. The line must be returned without a terminator, before the
  // other 904 bytes are sent.
  writeAll(pipe.writeEnd->get(), std::string(4096, 'a'));
  EXPECT_TRUE(reader.readLine(5) != nullptr);
  writeAll(pipe.writeEnd->get(), std::string(904, 'b'));
  pipe.writeEnd->close();
  char* rest = reader.readLine(5);
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(std::string(rest), std::string(904, 'b'));
  EXPECT_EQ(reader.readLine(5), nullptr);
}

TEST(LineReader, FiveThousandBytesGiveAFullLineAndTheRest) {
  Pipe pipe;
  writeAll(pipe.writeEnd->get(), std::string(5000, 'x'));
  pipe.writeEnd->close();
  LineReader reader(pipe.readEnd->get());
  std::vector<std::string> lines = readAllLines(reader);
  ASSERT_EQ(lines.size(), 2u);
  // 5000 = 4096 + 904: the full line is cut off and the rest ends with the input.
  EXPECT_EQ(lines[0].size(), 4096u);
  EXPECT_EQ(lines[1].size(), 904u);
}

TEST(LineReader, CarriedOverTextPlusAFullBufferNeverOverflowsTheLine) {
  Pipe pipe;
  writeAll(pipe.writeEnd->get(), "abc\b");
  LineReader reader(pipe.readEnd->get());
  EXPECT_STREQ(reader.readLine(5), "abc");
  // "ab" is carried over from the backspace, so 4094 of these 4096 bytes fit into the line and the
  // last two form the next one.
  writeAll(pipe.writeEnd->get(), std::string(4096, 'z'));
  pipe.writeEnd->close();
  std::vector<std::string> lines = readAllLines(reader);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ab" + std::string(4094, 'z'));
  EXPECT_EQ(lines[1], "zz");
}

TEST(LineReader, CrAtTheEndOfTheDataEndsTheLineAndALateLfIsAnEmptyLine) {
  Pipe pipe;
  LineReader reader(pipe.readEnd->get());
  // The reader cannot know whether an LF will follow and returns the line without waiting for it.
  // The LF sent later then counts as a line of its own, unlike a CR LF that arrives together.
  writeAll(pipe.writeEnd->get(), "done\r");
  EXPECT_STREQ(reader.readLine(5), "done");
  writeAll(pipe.writeEnd->get(), "\nnext\n");
  EXPECT_STREQ(reader.readLine(5), "");
  EXPECT_STREQ(reader.readLine(5), "next");
}

TEST(LineReader, HasLineTellsWhetherALineIsBufferedWithoutReading) {
  Pipe pipe;
  LineReader reader(pipe.readEnd->get());
  writeAll(pipe.writeEnd->get(), "a\nb\n");
  // The bytes are in the pipe but not yet in the reader, and hasLine() looks at its buffer alone.
  EXPECT_FALSE(reader.hasLine()) << "nothing has been read yet";
  EXPECT_STREQ(reader.readLine(5), "a");
  EXPECT_TRUE(reader.hasLine()) << "the second line came with the same read";
  EXPECT_STREQ(reader.readLine(5), "b");
  EXPECT_FALSE(reader.hasLine());
}

TEST(LineReader, SilentInputThrowsTimeout) {
  Pipe pipe;
  LineReader reader(pipe.readEnd->get());
  writeAll(pipe.writeEnd->get(), "no end yet");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(messageOf([&] { reader.readLine(1); }, "expected a timeout"), "timeout");
  // 900 ms instead of the full second leaves room for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  writeAll(pipe.writeEnd->get(), " - now\n");
  EXPECT_STREQ(reader.readLine(1), "no end yet - now") << "buffered text survives the timeout";
}

TEST(LineReader, WithoutTimeOutItBlocksUntilTheLineComes) {
  Pipe pipe;
  LineReader reader(pipe.readEnd->get());
  // A time-out of 0 means waiting without limit, so the line is sent first to keep the test from
  // hanging.
  writeAll(pipe.writeEnd->get(), "x\n");
  EXPECT_STREQ(reader.readLine(0), "x");
}

TEST(LineReader, ReadErrorEndsTheInput) {
  LineReader reader(-1);
  // A failed read gives nullptr like the end of input, not an exception as a time-out does.
  EXPECT_EQ(reader.readLine(0), nullptr);
}

}  // namespace
}  // namespace emberd
