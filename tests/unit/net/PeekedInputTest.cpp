// Tests of PeekedInput: the bytes in order, and a read that needed more than had arrived.
#include <gtest/gtest.h>

#include <string>

#include "net/BufferedInputStream.h"
#include "net/PeekedInput.h"

namespace emberd {
namespace {

/// Reads lines until the input ends; whether the reader came to the end of what arrived.
bool ranOutReading(const std::string& arrived, int lines) {
  PeekedInput bytes(arrived);
  BufferedInputStream in(bytes, 16);
  char line[64];
  for (int i = 0; i < lines; ++i) in.readLine(line, sizeof line);
  return bytes.ranOut();
}

TEST(PeekedInputTest, TellsAReadThatNeededMoreThanArrived) {
  struct Case {
    const char* arrived;
    int lines;
    bool ranOut;
  };
  const Case cases[] = {
      {"one\ntwo\n", 1, false},
      {"one\ntwo\n", 2, false},  // the second line ends exactly with what arrived
      {"one\ntwo\n", 3, true},
      {"one\ntw", 2, true},  // a line that is not complete
      {"", 1, true},
      {"a long first line beyond one buffer\n", 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ranOutReading(c.arrived, c.lines), c.ranOut) << c.arrived << " " << c.lines;
  }
}

TEST(PeekedInputTest, GivesTheBytesInOrderAndWritesNothing) {
  PeekedInput bytes("abcdef");
  char part[4];
  EXPECT_EQ(bytes.read(part, 4), 4);
  EXPECT_EQ(std::string(part, 4), "abcd");
  EXPECT_TRUE(bytes.pending());
  EXPECT_EQ(bytes.read(part, 4), 2);
  EXPECT_EQ(std::string(part, 2), "ef");
  EXPECT_FALSE(bytes.pending());
  EXPECT_FALSE(bytes.ranOut());
  EXPECT_EQ(bytes.read(part, 4), 0);
  EXPECT_TRUE(bytes.ranOut());
  EXPECT_EQ(bytes.write("x", 1), -1);
}

}  // namespace
}  // namespace emberd
