// The command loop's fuzz target finds the commands through its dictionary, which must hold
// every word of the CommandTable, as the fuzz target's input writes it ("word").
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "daemon/CommandTable.h"
#include "support/TestFiles.h"

namespace emberd {
namespace {

TEST(CommandDictionaryTest, TheCommandLoopsDictionaryHoldsEveryCommandWord) {
  const std::filesystem::path dictionary =
      std::filesystem::path(EMBERD_SOURCE_DIR) / "fuzz/dict/CommandLoopFuzzer.dict";
  std::istringstream lines(test_support::readFile(dictionary));
  std::set<std::string> entries;
  for (std::string line; std::getline(lines, line);) entries.insert(line);
  const std::vector<CommandTable::Entry>& commands = CommandTable::instance().entries();
  EXPECT_GT(commands.size(), 40u);
  for (const CommandTable::Entry& command : commands) {
    const std::string& word = command.word;
    EXPECT_EQ(entries.count("\"" + word + "\""), 1u) << word << " is missing in " << dictionary;
  }
}

}  // namespace
}  // namespace emberd
