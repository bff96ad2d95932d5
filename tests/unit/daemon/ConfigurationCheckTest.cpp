// The advice of a configuration error as the configuration check prints it.
#include <gtest/gtest.h>

#include "daemon/ConfigurationCheck.h"

namespace emberd {
namespace {

// A list item becomes a line of its own with a dash, bold marks vanish, and the break before a
// bracket becomes a blank. A break between two commands inside one pair of brackets becomes "; ",
// so the third case still reads as two separate commands. Text without markup to change, here the
// empty one, stays as it is.
TEST(PlainHint, ListItemsGetLinesOfTheirOwnAndCommandsLoseTheirBrackets) {
  const struct {
    const char* html;
    const char* plain;
  } cases[] = {
      {"Try\n<ul>\n<li>run<br>[chown cdwriter /etc/Emberd/]</li></ul>",
       "Try\n  - run chown cdwriter /etc/Emberd/"},
      {"Try one of\n<ul>\n<li>change <b>logDir</b> in /etc/Emberd/config</li>\n"
       "<li>run<br>[chown cdwriter /var/log/Emberd -R]</li></ul>",
       "Try one of\n  - change logDir in /etc/Emberd/config\n  - run chown cdwriter "
       "/var/log/Emberd -R"},
      {"Try one of\n<ul>\n<li>run<br>[chown root.cdwriter /usr/bin/x<br>\nchmod 4750 "
       "/usr/bin/x]</li>\n<li>set <b>user=root</b> in /etc/Emberd/config</li></ul>",
       "Try one of\n  - run chown root.cdwriter /usr/bin/x; chmod 4750 /usr/bin/x\n  - set "
       "user=root in /etc/Emberd/config"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(plainHint(c.html), c.plain) << c.html;
}

}  // namespace
}  // namespace emberd
