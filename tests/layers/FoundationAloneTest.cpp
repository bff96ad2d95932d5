// The foundation on its own: this program links the foundation's library and nothing else of
// ours, and builds messages on the empty String and writes them to the log.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/Log.h"
#include "foundation/String.h"

namespace emberd {
namespace {

TEST(FoundationAloneTest, BuildsMessagesOnTheEmptyString) {
  String& message = emptyString + "disc " + 3 + '.';
  EXPECT_TRUE(message.isTemporary());
  EXPECT_STREQ(message.cString(), "disc 3.");
  String::free(&message);
  EXPECT_EQ(emptyString.length(), 0);
}

// Points the log at a private directory and reads back what it wrote there.
class FoundationAloneLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "emberd-log-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    log.setDirectory(dir_.c_str());
    log.open(false);
  }
  // A directory that does not exist: the reopen fails, and the log closes its file.
  void TearDown() override {
    log.setDirectory((dir_ / "gone").c_str());
    log.reopen();
    std::filesystem::remove_all(dir_);
  }
  std::string written() const {
    std::ifstream in(dir_ / "log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::filesystem::path dir_;
};

TEST_F(FoundationAloneLogTest, WritesItsLinesIntoItsDirectory) {
  log.write(1, emptyString + "built on the empty String, line " + 1);
  log.printf(1, "formatted, line %d", 2);
  log.printf(log.level() + 1, "above the level");
  std::string text = written();
  EXPECT_NE(text.find("built on the empty String, line 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("formatted, line 2\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("above the level"), std::string::npos) << text;
}

}  // namespace
}  // namespace emberd
