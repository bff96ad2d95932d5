// Tests of ProgressDisplay on a terminal and in plain output.
#include <gtest/gtest.h>

#include <sstream>

#include "ProgressDisplay.h"

namespace emberd::ember {
namespace {

TEST(ProgressDisplay, PlainOutputPrintsAStepAndEveryTenth) {
  std::ostringstream out;
  {
    ProgressDisplay display(out, false);
    // 4 and 15 print nothing, as they reach no new tenth; 31 prints 30% and passes over 20%.
    for (double percent : {0.0, 4.0, 12.0, 15.0, 31.0, 100.0}) display.update("writing", percent);
    display.message("Please insert a CD-R(W)!");
    display.update("fixating", std::nullopt);
  }
  EXPECT_EQ(
      out.str(),
      "writing\nwriting: 10%\nwriting: 30%\nwriting: 100%\nPlease insert a CD-R(W)!\nfixating\n");
}

TEST(ProgressDisplay, TerminalRedrawsOneLineAndKeepsMessagesAbove) {
  std::ostringstream out;
  {
    ProgressDisplay display(out, true, 60);
    display.update("writing", 50.0, "24 of 48 MB");
    display.message("note");
    display.update("writing", 50.0, "24 of 48 MB");  // unchanged: nothing drawn
  }
  const std::string text = out.str();
  EXPECT_NE(text.find("\rwriting"), std::string::npos);
  EXPECT_NE(text.find(" 50%  24 of 48 MB"), std::string::npos);
  EXPECT_NE(text.find("\r\033[Knote\n"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\n'), text.find("note\n") + 4);  // the bar itself never ends a line early
}

}  // namespace
}  // namespace emberd::ember
