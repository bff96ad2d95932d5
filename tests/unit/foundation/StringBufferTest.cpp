// Tests of StringBuffer: growth, insertion, removal and checked access.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/String.h"
#include "foundation/StringBuffer.h"
#include "support/ThrownMessage.h"

namespace emberd {
namespace {

using test_support::messageOf;

// Compares a buffer's text, length and capacity after each kind of change. The text is copied by
// length, so a wrong length shows up even where a terminating zero would hide it.
std::string text(const StringBuffer& buffer) { return std::string(buffer.data(), buffer.length()); }

TEST(StringBuffer, CapacityGrowsInStepsOfSixteen) {
  StringBuffer buffer("");
  EXPECT_EQ(buffer.capacity(), 0);
  buffer.append('x');
  EXPECT_EQ(buffer.capacity(), 16);
  // 1 + 17 = 18 characters no longer fit in 16, so the capacity moves to the next step, 32.
  buffer.append("0123456789abcdefg");
  EXPECT_EQ(buffer.length(), 18);
  EXPECT_EQ(buffer.capacity(), 32);
}

TEST(StringBuffer, InsertForms) {
  StringBuffer buffer("ad");
  buffer.insert(1, "bc");
  buffer.insert(0, '>');
  // Offset 1 and count 2 pick "yz" out of "xyz"; the two numbers after it are appended as decimal
  // text, "-7" and "0".
  buffer.insert(buffer.length(), "xyz", 1, 2);
  buffer.insert(buffer.length(), -7LL);
  buffer.insert(buffer.length(), 0LL);
  EXPECT_EQ(text(buffer), ">abcdyz-70");
}

TEST(StringBuffer, Remove) {
  StringBuffer buffer("abcdef");
  buffer.remove(1, 3);
  EXPECT_EQ(text(buffer), "adef");
  // The end index is exclusive and may lie past the text: here it is cut to the length, 4, and
  // "ef" goes.
  buffer.remove(2, 100);
  EXPECT_EQ(text(buffer), "ad");
}

TEST(StringBuffer, SetCharAtChecksBounds) {
  StringBuffer buffer("ab");
  buffer.setCharAt(1, 'z');
  EXPECT_EQ(text(buffer), "az");
  EXPECT_EQ(messageOf([&] { buffer.setCharAt(2, 'q'); }, "no exception"),
            "StringBuffer::setCharAt: index = 2, len = 2");
}

TEST(StringBuffer, TakeAndAdopt) {
  StringBuffer buffer("old");
  // The buffer passes to its new owner, so the test does not delete it.
  buffer.take(new StringBuffer("new text"));
  EXPECT_EQ(text(buffer), "new text");
  StringBuffer adopted(new StringBuffer("donor"));
  EXPECT_EQ(text(adopted), "donor");
  auto* consumed = new String("from string");
  StringBuffer copy(consumed, true);
  EXPECT_EQ(text(copy), "from string");
  EXPECT_EQ(copy.capacity(), 11);
}

TEST(StringBuffer, CopyOfAStringIsSizedToItsText) {
  // Appending rounds the capacity up in steps of 16, so 17 characters leave spare room. A copy
  // must not inherit that room.
  String grown(&(emptyString + "0123456789abcdefg"));
  ASSERT_GT(grown.buffer().capacity(), grown.length());
  StringBuffer copy(grown);
  EXPECT_EQ(text(copy), "0123456789abcdefg");
  EXPECT_EQ(copy.capacity(), 17);
  StringBuffer consumed(&(emptyString + "0123456789abcdefg"), true);
  EXPECT_EQ(consumed.capacity(), 17);
}

TEST(StringBuffer, AliveCounterFollowsLifetimes) {
  // Other buffers may already be alive, so only the difference from this count is compared.
  long before = StringBuffer::alive();
  {
    std::vector<std::unique_ptr<StringBuffer>> buffers;
    for (int i = 0; i < 150; ++i) buffers.push_back(std::make_unique<StringBuffer>(4));
    EXPECT_EQ(StringBuffer::alive(), before + 150);
  }
  EXPECT_EQ(StringBuffer::alive(), before);
}

}  // namespace
}  // namespace emberd
