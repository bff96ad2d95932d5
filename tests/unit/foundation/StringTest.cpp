// Tests of String: the `+` chain and its one temporary, null texts, freeing, bounds, searches,
// comparisons and assignment.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

#include "foundation/Exception.h"
#include "foundation/String.h"
#include "support/CapturedLog.h"
#include "support/ThrownMessage.h"

namespace emberd {
namespace {

using test_support::CapturedLog;
using test_support::messageOf;

// Builds texts with the + chain and checks who owns the result. A chain from emptyString yields a
// reference to a temporary that must be ended once, either by String::free or by handing its
// address to a consuming constructor. Strings declared by name are not temporaries, and appending
// or freeing them must leave their text alone. Refused operations show up as the message of an
// exception or as a line in the captured log.
TEST(String, ChainFromEmptyStringBuildsOneTemporary) {
  String& chain = emptyString + "uid = " + 0 + ", euid = " + -7 + ' ' + 42L;
  EXPECT_TRUE(chain.isTemporary());
  EXPECT_STREQ(chain.cString(), "uid = 0, euid = -7 42");
  // Appending to a temporary changes it in place and returns the same object, so the single free
  // below ends both references.
  String& again = chain + "!";
  EXPECT_EQ(&again, &chain);
  String::free(&chain);
  // Every chain starts from this shared object; text left in it would turn up in later chains.
  EXPECT_EQ(emptyString.length(), 0);
}

TEST(String, NullTextBecomesPlaceholder) {
  String& chain = emptyString + static_cast<const char*>(nullptr);
  EXPECT_STREQ(chain.cString(), "<null>");
  String::free(&chain);
  EXPECT_STREQ(String(static_cast<const char*>(nullptr)).cString(), "<null>");
}

TEST(String, FreeLeavesNonTemporaryIntactAndLogsTheRefusal) {
  CapturedLog captured;
  String keep("kept");
  String::free(&keep);
  // Null is accepted and does nothing.
  String::free(nullptr);
  EXPECT_STREQ(keep.cString(), "kept");
  std::string text = captured.text();
  EXPECT_NE(text.find(" L1 String::free: non-tmp string: <kept>\n"), std::string::npos) << text;
}

TEST(String, AppendingAnotherStringDoesNotConsumeIt) {
  String other("tail");
  // Appending by reference and by address both copy the text, because `other` is not a temporary.
  String& chain = emptyString + "head-" + other + &other;
  EXPECT_STREQ(chain.cString(), "head-tailtail");
  String::free(&chain);
  EXPECT_STREQ(other.cString(), "tail");
}

TEST(String, ATemporaryAppendedToItselfDoublesItsText) {
  String& text = emptyString + "0123456789abcdef";  // a full buffer: the append must grow it
  // Source and destination are the same buffer here, so its 16 characters must survive the growth
  // to 32.
  String doubled(&(text + text));
  EXPECT_STREQ(doubled.cString(), "0123456789abcdef0123456789abcdef");
  StringBuffer buffer("abc");
  // The source is again the buffer's own text, and the insertion shifts its tail: "a" + "abc" +
  // "bc" gives "aabcbc".
  buffer.insert(1, buffer.data(), 0, 3);
  EXPECT_STREQ(buffer.data(), "aabcbc");
}

TEST(String, CharAtChecksBounds) {
  String text("abc");
  EXPECT_EQ(text.charAt(2), 'c');
  EXPECT_EQ(messageOf([&] { text.charAt(-1); }), "StringBuffer::charAt: index = -1, len = 3");
  EXPECT_EQ(messageOf([&] { text.charAt(3); }), "StringBuffer::charAt: index = 3, len = 3");
}

TEST(String, SubstringChecksBounds) {
  String text("abcdef");
  // The result is a new String that the caller must delete, not a temporary for String::free. The
  // end index is exclusive, so 1 to 4 gives "bcd".
  std::unique_ptr<String> middle(text.substring(1, 4));
  EXPECT_STREQ(middle->cString(), "bcd");
  EXPECT_FALSE(middle->isTemporary());
  // A start equal to the length is still in range and gives an empty text.
  std::unique_ptr<String> empty(text.substring(6, 6));
  EXPECT_EQ(empty->length(), 0);
  std::unique_ptr<String> tail(text.substring(4));
  EXPECT_STREQ(tail->cString(), "ef");
  EXPECT_EQ(messageOf([&] { delete text.substring(2, 1); }),
            "StringBuffer::substring: beginIndex = 2, endIndex = 1, len = 6");
}

TEST(String, Searching) {
  struct Case {
    const char* text;
    const char* needle;
    int first;
    int last;
  };
  // An empty needle matches at 0 from the front and at the length from the back. Matches may
  // overlap: "aa" lies in "aaa" at 0 and at 1.
  const Case cases[] = {
      {"abcabc", "bc", 1, 4}, {"abc", "", 0, 3},   {"ab", "abc", -1, -1},
      {"", "", 0, 0},         {"aaa", "aa", 0, 1}, {"xyz", "q", -1, -1},
  };
  for (const Case& c : cases) {
    String text(c.text);
    EXPECT_EQ(text.indexOf(c.needle), c.first) << c.text << " / " << c.needle;
    EXPECT_EQ(text.lastIndexOf(c.needle), c.last) << c.text << " / " << c.needle;
  }
  // Starting at 1 skips the match at 0; the result still counts from the start of the text.
  EXPECT_EQ(String("abcabc").indexOf("abc", 1), 3);
}

TEST(String, Comparisons) {
  String text("Hello");
  EXPECT_TRUE(text.equals("Hello"));
  EXPECT_FALSE(text.equals("Hell"));
  EXPECT_TRUE(text.equalsIgnoreCase("hELLO"));
  EXPECT_EQ(text.compareIgnoreCase("HELLO"), 0);
  EXPECT_LT(text.compareIgnoreCase("world"), 0);
  EXPECT_TRUE(text.startsWith("He"));
  EXPECT_TRUE(text.endsWith("llo"));
  EXPECT_TRUE(text.startsWith(""));
  EXPECT_TRUE(text.endsWith(""));
  String same("Hello");
  EXPECT_TRUE(text.equals(&same));
  // A null String is simply unequal; the cast selects the overload for String pointers.
  EXPECT_FALSE(text.equals(static_cast<const String*>(nullptr)));
}

TEST(String, AssignmentAndSwap) {
  String a("first");
  String b("second");
  a = b;
  EXPECT_STREQ(a.cString(), "second");
  // Self-assignment must not release the text before it is copied.
  a = a;
  EXPECT_STREQ(a.cString(), "second");
  a.assign("third");
  EXPECT_STREQ(a.cString(), "third");
  // The new String is handed over to swap, so nothing here deletes it.
  a.swap(new String("fourth"));
  EXPECT_STREQ(a.cString(), "fourth");
}

TEST(String, ConsumingConstructorTakesTheTemporary) {
  String& chain = emptyString + "taken " + 1;
  // The constructor ends the temporary, so no String::free follows and `chain` must not be used
  // again. The owner is an ordinary String that its scope destroys.
  String owner(&chain);
  EXPECT_STREQ(owner.cString(), "taken 1");
  EXPECT_FALSE(owner.isTemporary());
}

TEST(String, ObjectInterface) {
  String text("value");
  EXPECT_TRUE(text.isA("String"));
  EXPECT_TRUE(text.isA("Object"));
  EXPECT_FALSE(text.isA("string"));
  // The copy is a separate object and belongs to the caller.
  std::unique_ptr<String> copy(text.toString());
  EXPECT_STREQ(copy->cString(), "value");
  EXPECT_NE(copy.get(), &text);
}

// Destroying storage that is no live String is the misuse under test; the undefined-behaviour
// sanitizer's type check of the call would stop the program before the String can refuse.
__attribute__((no_sanitize("vptr"))) void destroyUnbuilt(void* storage) {
  // The qualified name calls this destructor directly, without virtual dispatch, which would need
  // a constructed object to find it.
  static_cast<String*>(storage)->String::~String();
}

TEST(String, DestroyingStorageThatIsNoLiveStringFreesNothingAndLogsIt) {
  CapturedLog captured;
  // Storage that never held a constructed String: its marker is not the live value.
  alignas(String) unsigned char storage[sizeof(String)] = {};
  destroyUnbuilt(storage);
  std::string text = captured.text();
  EXPECT_NE(text.find(" L1 tried to free invalid String\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace emberd
