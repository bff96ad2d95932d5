// The table of command words and their handlers.
#include <gtest/gtest.h>

#include <string>

#include "daemon/CommandTable.h"
#include "daemon/Server.h"
#include "support/ThrownMessage.h"

namespace emberd {
namespace {

TEST(CommandTable, TheProcessTableFindsItsWordsWithoutRegardToCase) {
  const CommandTable& table = CommandTable::instance();
  EXPECT_EQ(table.find("noop"), &Server::cmdNoop);
  EXPECT_EQ(table.find("NoOp"), &Server::cmdNoop);
  EXPECT_EQ(table.find("quit"), &Server::cmdQuit);
  EXPECT_EQ(table.find("zap"), nullptr);
}

// A second registration of a word, in any case, is refused with the word in the message, and
// the first handler stays.
TEST(CommandTable, AWordRegisteredTwiceIsRefusedByName) {
  struct Case {
    const char* first;
    const char* second;
  };
  const Case cases[] = {{"noop", "noop"}, {"noop", "NOOP"}, {"putFileStart", "putfilestart"}};
  for (const Case& c : cases) {
    CommandTable table;
    table.add(c.first, &Server::cmdNoop);
    std::string message =
        test_support::messageOf([&] { table.add(c.second, &Server::cmdQuit); }, "(no error)");
    EXPECT_EQ(message, std::string("command word \"") + c.second + "\" is registered twice");
    EXPECT_EQ(table.find(c.first), &Server::cmdNoop) << c.second;
  }
}

}  // namespace
}  // namespace emberd
