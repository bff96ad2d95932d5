// Tests of the reading of the server's status page.
#include <gtest/gtest.h>

#include "StatusPage.h"

namespace emberd::ember {
namespace {

// Builds status pages in memory and checks what StatusPage::parse makes of them. A good page must
// give writers, readers and counters with an empty error, and a page that reports a configuration
// error must give that error and no writers. The rows come from a small helper which wraps each
// text in the same coloured cell.
const char cell[] = "<td bgcolor=\"#eeeeee\">";

// Writer rows pass an `end` without the newline, so the parser meets rows both with and without a
// line break after them.
std::string row(std::initializer_list<const char*> cells, const char* end = "</tr>\n") {
  std::string text = "<tr>";
  for (const char* c : cells) text += std::string(cell) + c + "</td>";
  return text + end;
}

// No table names its contents, so the rows must tell: here writers have four cells, readers three
// beginning with a number, and counters begin with a label. The substr(4) cuts the leading "<tr>"
// off a row, so that a "<tr>" followed by a newline can stand in its place.
TEST(StatusPage, RecognisesTheTablesByTheShapeOfTheirRows) {
  const std::string page =
      "<html><body><table width=100%><tr><td>\n<h2>Writers</h2><table>" +
      row({"1", "SIM CD-RW", "free", "&nbsp;"}, "</tr>") +
      row({"2", "SIM DVD+RW", "writing (cdrecord)", "&nbsp;45%"}, "</tr>") + "</table><table>" +
      row({"1", "SIM CD-ROM", "reading"}) + "</table><table>" + "<tr>\n" +
      row({"Connections", "2", "10"}).substr(4) + "<tr>\n" + row({"Projects", "1", "5"}).substr(4) +
      "<tr "
      "bgcolor=\"x\">\n<th>No</th><th>Date</th><th>Time</th><th>User</th><th>Size</th><th>Result</"
      "th>\n</tr>\n" +
      row({"3", "2026-01-01", "10:00", "ann@1.2.3.4", "1024", "OK"}) +
      row({"7 projects", "650 MB per project"}) + "</table></td></tr></table></body></html>";
  const StatusReport report = StatusPage::parse(page);
  EXPECT_TRUE(report.error.empty());
  ASSERT_EQ(report.writers.size(), 2u);
  EXPECT_EQ(report.writers[1].number, 2);
  EXPECT_EQ(report.writers[1].name, "SIM DVD+RW");
  EXPECT_EQ(report.writers[1].state, "writing (cdrecord)");
  // The cell holds "&nbsp;45%"; the entity must not reach the detail.
  EXPECT_EQ(report.writers[1].detail, "45%");
  ASSERT_EQ(report.readers.size(), 1u);
  EXPECT_EQ(report.readers[0].state, "reading");
  // Connections, Projects and "7 projects" count; the header row and the six-cell row of a past
  // job between them do not.
  ASSERT_EQ(report.counters.size(), 3u);
  EXPECT_EQ(report.counters[0].label, "Connections");
  EXPECT_EQ(report.counters[0].values, (std::vector<std::string>{"2", "10"}));
  EXPECT_EQ(report.counters[2].label, "7 projects");
}

TEST(StatusPage, ReportsTheServersConfigurationError) {
  const StatusReport report = StatusPage::parse(
      "<html><body><h2>Server Configuration Error</h2>\n<h3>cdrecord not "
      "found</h3>\nhint<h3>Reload this page to try "
      "again!<h3>\n</body></html>");
  // The h2 text comes out in lower case, followed by the first h3; the hint and the later,
  // unclosed h3 stay out.
  EXPECT_EQ(report.error, "server configuration error: cdrecord not found");
  EXPECT_TRUE(report.writers.empty());
}

}  // namespace
}  // namespace emberd::ember
