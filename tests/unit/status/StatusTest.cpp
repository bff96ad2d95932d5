// The status module's tables, server check and session history, built from records that a
// fake status source hands out, against the process-wide configuration that a test sets up
// and puts back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "config/Config.h"
#include "web/Status.h"
#include "web/StatusSource.h"

namespace emberd {
namespace {

using Activity = StatusSource::Device::Activity;

// Feeds Status with invented device, spool and readiness records and with sessions, and compares
// the HTML pieces it returns as text. Each test gets a fresh Status joined to a FakeStatusSource;
// changing the fake's records changes what the next table shows. Sessions come in through
// addSession or from a file through loadHistory, and both fill the same history and statistics.
// Texts keep their i18n placeholders, so the expected strings do not depend on a language. The
// configuration is process-wide, so whatever a test changes in it has to be put back.
std::string take(String* text) {
  String owned(text);
  return owned.cString();
}

// Moves on by one character after each match, so overlapping matches count too: "aa" occurs twice
// in "aaa". Counting the plain row tag finds the session rows alone, because the header row's tag
// carries a colour attribute.
int occurrences(const std::string& text, const std::string& part) {
  int found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

// Opening tag of a left-aligned table cell. The expected rows are put together from it, so a
// change of the cell's markup is followed here once.
const std::string cell = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";

/// Hands out whatever records a test puts into it.
class FakeStatusSource : public StatusSource {
 public:
  // Returns a copy of the records as they stand at the call, so a test can edit them between two
  // tables.
  std::vector<Device> writers() override { return writerRecords; }
  std::vector<Device> readers() override { return readerRecords; }
  int connectedUsers() override { return users; }
  Spool spool() override { return spoolRecord; }
  Readiness checkReadiness() override {
    // Counted so that a test can tell how often one page asks for the check.
    ++readinessChecks;
    return readiness;
  }

  std::vector<Device> writerRecords;
  std::vector<Device> readerRecords;
  int users = 0;
  Spool spoolRecord;
  // Left at its defaults this describes a server without a store, as the store test relies on.
  Readiness readiness;
  int readinessChecks = 0;
};

// Fields other than name and activity keep their defaults, such as no owner for a reserved device.
StatusSource::Device device(const char* name, Activity activity) {
  StatusSource::Device record;
  record.name = name;
  record.activity = activity;
  return record;
}

/// Puts back the configuration values that the tests change.
class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the test body runs, since config outlives the test and later tests read it too.
    savedShowUsers = config.showUsers;
    savedCopySupport = config.copySupport;
    status.setSource(source);
  }
  void TearDown() override {
    config.showUsers = savedShowUsers;
    config.copySupport = savedCopySupport;
  }

  // Declared before status, which goes on reading it after setSource, and so destroyed after it.
  FakeStatusSource source;
  Status status;

 private:
  bool savedShowUsers = true;
  bool savedCopySupport = true;
};

// ---- Session history ----------------------------------------------------------------------------

TEST_F(StatusTest, HistoryRowHasTheCellsInOrder) {
  // The first session of a fresh Status gets row number 1; the last argument, success, has no cell
  // of its own.
  status.addSession("20240102", "10:11:12", "alice@10.0.0.7", 2048, "OK", true);
  std::string table = take(status.sessionsTable());
  const std::string colour = "\"<i18n>colorTableCellBackground</i18n>\"";
  std::string row = "<tr>" + cell + "1</td>" + cell + "20240102</td>" + cell + "10:11:12</td>" +
                    "<td align=\"center\" bgcolor=" + colour + ">alice@10.0.0.7</td>" +
                    "<td align=\"right\" bgcolor=" + colour + ">2048</td>" + cell + "OK</td>" +
                    "</tr>\n";
  EXPECT_NE(table.find(row), std::string::npos) << table;
  // Position 0: nothing comes before the header row.
  EXPECT_EQ(table.find("<tr bgcolor=\"<i18n>colorTableHeaderBackground</i18n>\">\n"), 0u);
  EXPECT_NE(table.find("<th><i18n>Result</i18n></th>\n</tr>\n"), std::string::npos);
}

TEST_F(StatusTest, HistoryKeepsTheLastTenNewestFirst) {
  // The size doubles as a mark: session i has row number i and size i, so one search finds its
  // row.
  for (int i = 1; i <= 3; ++i) status.addSession("d", "t", "u", i, "OK", true);
  std::string few = take(status.sessionsTable());
  EXPECT_LT(few.find(">3</td>"), few.find(">2</td>"));
  EXPECT_LT(few.find(">2</td>"), few.find(">1</td>"));
  EXPECT_EQ(occurrences(few, "<tr>"), 3);

  // Brings the total to 12 sessions; with ten kept, 1 and 2 drop out and 3 to 12 remain, still
  // under their old numbers.
  for (int i = 4; i <= 12; ++i) status.addSession("d", "t", "u", i, "OK", true);
  std::string full = take(status.sessionsTable());
  EXPECT_EQ(occurrences(full, "<tr>"), Status::kHistorySize);
  EXPECT_NE(full.find("\">12</td>"), std::string::npos);
  EXPECT_NE(full.find("\">3</td>"), std::string::npos);
  EXPECT_EQ(full.find("\">2</td>"), std::string::npos) << full;
  EXPECT_LT(full.find("\">12</td>"), full.find("\">3</td>"));
}

TEST_F(StatusTest, OnlySuccessfulSessionsCountInTheStatistics) {
  // 3000 MB are 3145728000 bytes, more than a 32-bit int holds, hence the LL.
  status.addSession("d", "t", "u", 3000LL * 1048576, "OK", true);
  status.addSession("d", "t", "u", 5000LL * 1048576, "write_error", false);
  status.addSession("d", "t", "u", 7000LL * 1048576, "drive_not_OK", false);  // words aside
  std::string history = take(status.sessionsTable());
  EXPECT_NE(history.find("write_error"), std::string::npos);  // listed all the same
  std::string statistics = take(status.statisticsTable());
  // The first number counts since the start, the second in total; nothing was loaded from a file,
  // so they agree. Counting the two failures would give 3 here, and 14 GB instead of 2 below.
  EXPECT_NE(statistics.find("<i18n>Sessions</i18n></td>" + cell + "1</td>" + cell + "1</td>"),
            std::string::npos)
      << statistics;
  // 3000 MB are 2 GB when whole gigabytes are shown; sizes beyond the int range stay exact.
  EXPECT_NE(statistics.find("<i18n>GB written</i18n></td>" + cell + "2</td>" + cell + "2</td>"),
            std::string::npos)
      << statistics;
  EXPECT_NE(history.find(">3145728000</td>"), std::string::npos);
}

TEST_F(StatusTest, UserIsHiddenWithoutShowUsers) {
  // Set before the session is added and still in force when the table is built, so the test leaves
  // open which of the two steps hides the name.
  config.showUsers = false;
  status.addSession("d", "t", "alice@10.0.0.7", 1, "OK", true);
  std::string table = take(status.sessionsTable());
  EXPECT_NE(table.find("<i18n>anonymous</i18n>"), std::string::npos);
  EXPECT_EQ(table.find("alice"), std::string::npos);
}

TEST_F(StatusTest, ClientTextsInTheHistoryAreEscaped) {
  // User and result both hold markup, as either can carry text from a client. Quotes and
  // ampersands must be escaped as well, which the last character of the user name checks.
  status.addSession("d", "t", "<script>x</script>@\"h\"&", 1, "ERR_<b>bad</b>", false);
  std::string table = take(status.sessionsTable());
  EXPECT_EQ(table.find("<script>"), std::string::npos) << table;
  EXPECT_EQ(table.find("<b>"), std::string::npos) << table;
  EXPECT_NE(table.find("&lt;script&gt;x&lt;/script&gt;@&quot;h&quot;&amp;"), std::string::npos);
  EXPECT_NE(table.find("ERR_&lt;b&gt;bad&lt;/b&gt;"), std::string::npos);
}

// Adds a temporary session file to the fixture. Its SetUp and TearDown replace the base versions,
// so they call them explicitly; without that, status would have no source and config would not be
// put back.
class StatusHistoryFileTest : public StatusTest {
 protected:
  void SetUp() override {
    StatusTest::SetUp();
    // A writable array, because mkstemp puts the chosen name in place of the X's.
    char pattern[] = "/tmp/emberd-status-XXXXXX";
    int fd = mkstemp(pattern);
    // Only the name is needed from here on; write() opens the file again by its path.
    close(fd);
    path = pattern;
  }
  void TearDown() override {
    unlink(path.c_str());
    StatusTest::TearDown();
  }
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before loadHistory reads it. Earlier content is replaced.
  void write(const std::string& content) { std::ofstream(path) << content; }

  std::string path;
};

TEST_F(StatusHistoryFileTest, LoadsTheWordsOfEachLineAndCountsThemAsBeforeStart) {
  // Words are split at blanks or tabs: date, time, user, two durations, the size in bytes, a
  // letter, and the result as the rest of the line.
  write(
      "20240101 10:00:00 alice                00:05:00 00:03:00 1048576000 S OK\n"
      "20240101 11:00:00 bob                  00:05:00 00:03:00 notanumber S OK\n"
      "20240101 12:00:00 <carol>              00:01:00 00:01:00 2048 C Cannot_<open>\n"
      "20240102\t13:00:00\tdave 00:01:00 00:02:00 2097152000 I OK  and more words\n"
      "short line\n");
  status.loadHistory(path.c_str());
  std::string table = take(status.sessionsTable());
  // Five lines give three rows: bob's size is no number and the last line has too few words.
  EXPECT_EQ(occurrences(table, "<tr>"), 3) << table;
  EXPECT_EQ(table.find("bob"), std::string::npos);
  EXPECT_NE(table.find(">alice</td>"), std::string::npos);
  EXPECT_NE(table.find("&lt;carol&gt;"), std::string::npos);
  // The result is taken to the end of the line with its newline, which therefore stands before the
  // closing tag.
  EXPECT_NE(table.find("Cannot_&lt;open&gt;\n</td>"), std::string::npos) << table;
  EXPECT_NE(table.find(">OK  and more words\n</td>"), std::string::npos) << table;
  // Dave's line comes later in the file, so it counts as newer and is listed first.
  EXPECT_LT(table.find("dave"), table.find("alice"));

  // Before start: 2 sessions of 1000 + 2000 MB; since start: none yet.
  std::string statistics = take(status.statisticsTable());
  // Alice and dave count, since their results begin with OK, even where more words follow; carol's
  // is listed but not counted.
  EXPECT_NE(statistics.find("<i18n>Sessions</i18n></td>" + cell + "0</td>" + cell + "2</td>"),
            std::string::npos)
      << statistics;
  // 1048576000 and 2097152000 bytes are 1000 and 2000 MB; together 3000 MB, cut to 2 whole GB.
  EXPECT_NE(statistics.find("<i18n>GB written</i18n></td>" + cell + "0</td>" + cell + "2</td>"),
            std::string::npos)
      << statistics;

  // The row numbers go on after the loaded ones.
  status.addSession("d", "t", "u", 1, "OK", true);
  // Rows 1 to 3 came from the file. The two skipped lines used up no number, or this would be 6.
  EXPECT_NE(take(status.sessionsTable()).find("\">4</td>"), std::string::npos);
}

TEST_F(StatusHistoryFileTest, AFailureIsNotCountedWhateverItsMessageHolds) {
  // The first result ends in OK but does not begin with it; a plain search for OK would count two
  // sessions.
  write(
      "20240101 10:00:00 alice a b 1048576000 S Drive_not_OK\n"
      "20240101 11:00:00 bob a b 1048576000 S OK\n");
  status.loadHistory(path.c_str());
  std::string statistics = take(status.statisticsTable());
  EXPECT_NE(statistics.find("<i18n>Sessions</i18n></td>" + cell + "0</td>" + cell + "1</td>"),
            std::string::npos)
      << statistics;
}

TEST_F(StatusHistoryFileTest, MissingFileLoadsNothing) {
  status.loadHistory("/nonexistent/emberd/sessions");
  // No row and no exception: a missing file leaves the history empty.
  EXPECT_EQ(occurrences(take(status.sessionsTable()), "<tr>"), 0);
}

TEST_F(StatusHistoryFileTest, OverlongLineIsOneLine) {
  std::string longResult(6000, 'x');
  // If the line were cut at a buffer's end, the rest would read as x's, 1, 2, 3, 4, 5, OK, with a
  // number in sixth place, where the size belongs, and could pass for a second session.
  write("20240101 10:00:00 alice a b 100 S " + longResult + " 1 2 3 4 5 OK\n");
  status.loadHistory(path.c_str());
  std::string table = take(status.sessionsTable());
  EXPECT_EQ(occurrences(table, "<tr>"), 1);
}

// ---- Device tables ----------------------------------------------------------------------------

TEST_F(StatusTest, WriterRowFollowsTheActivity) {
  struct Case {
    Activity activity;
    // Expected third and fourth cell of the row: the activity's text and the progress.
    const char* third;
    const char* fourth;
  };
  const Case cases[] = {
      {Activity::kFree, "<i18n>free</i18n>", "&nbsp;"},
      {Activity::kBlanking, "<i18n>blanking CD-RW</i18n> (cdrecord)", "&nbsp;42%"},
      {Activity::kMakingImage, "<i18n>creating image</i18n> (mkisofs)", "&nbsp;42%"},
      {Activity::kWriting, "<i18n>writing</i18n> (cdrecord)", "&nbsp;42%"},
      {Activity::kFixating, "<i18n>fixating</i18n> (cdrecord)", "&nbsp;42%"},
      {Activity::kVerifying, "<i18n>verifying</i18n>", "&nbsp;42%"},
      {Activity::kReading, "", "&nbsp;42%"},
      {Activity::kOther, "", "&nbsp;42%"},
  };
  for (const Case& c : cases) {
    source.writerRecords = {device("SIM CD-RW", c.activity)};
    // Set for the free writer too, whose row must still show no percentage. For kReading and
    // kOther the text is empty but the progress stays.
    source.writerRecords[0].percentDone = 42;
    std::string expected = "<tr>" + cell + "1</td>" + cell + "SIM CD-RW</td>" + cell + c.third +
                           "</td>" + cell + c.fourth + "</td></tr>";
    EXPECT_EQ(take(status.writersTable()), expected) << "activity " << static_cast<int>(c.activity);
  }
}

TEST_F(StatusTest, WritersAreNumberedFromOneWithTheirNamesEscaped) {
  // The second name would be read as a tag if it reached the page unescaped.
  source.writerRecords = {device("A", Activity::kFree), device("<B>", Activity::kFree)};
  EXPECT_EQ(take(status.writersTable()),
            "<tr>" + cell + "1</td>" + cell + "A</td>" + cell + "<i18n>free</i18n></td>" + cell +
                "&nbsp;</td></tr>" + "<tr>" + cell + "2</td>" + cell + "&lt;B&gt;</td>" + cell +
                "<i18n>free</i18n></td>" + cell + "&nbsp;</td></tr>");
  source.writerRecords.clear();
  // No writers give an empty text, without even a header row.
  EXPECT_EQ(take(status.writersTable()), "");
}

TEST_F(StatusTest, ReservedWriterShowsHolderAndRemainingTime) {
  source.writerRecords = {device("W", Activity::kReserved)};
  // Refers into the vector, so changes reach the next table; it holds as long as writerRecords is
  // not assigned or resized.
  StatusSource::Device& writer = source.writerRecords[0];
  writer.ownerUser = "<alice>";
  writer.ownerPeer = "10.0.0.7";

  // The table of a reservation that ends `seconds` from now, built within one second of the
  // clock (again when the clock ticked between setting and reading).
  auto tableReservedFor = [&](time_t seconds) {
    std::string built;
    time_t start = 0;
    do {
      start = time(nullptr);
      writer.reservedUntil = start + seconds;
      built = take(status.writersTable());
    } while (time(nullptr) != start);
    return built;
  };
  // 3690 seconds are 1 hour, 1 minute and 30 seconds.
  std::string table = tableReservedFor(3600 + 60 + 30);
  EXPECT_NE(table.find("<i18n>reserved</i18n> <i18n>by</i18n> &lt;alice&gt;@10.0.0.7</td>"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find(">01:01:30</td>"), std::string::npos) << table;

  // A reservation already past its end shows zero, not a negative time.
  writer.reservedUntil = time(nullptr) - 100;
  EXPECT_NE(take(status.writersTable()).find(">00:00:00</td>"), std::string::npos);

  // 90010 seconds less one day of 86400 leave 3610, shown as 01:00:10.
  std::string wrapped = tableReservedFor(25 * 3600 + 10);  // wraps after a day
  EXPECT_NE(wrapped.find(">01:00:10</td>"), std::string::npos) << wrapped;

  // Takes effect on the next table, since the holder is looked up when the row is built, not
  // stored with it.
  config.showUsers = false;
  std::string hidden = take(status.writersTable());
  EXPECT_NE(hidden.find("<i18n>reserved</i18n></td>"), std::string::npos) << hidden;
  EXPECT_EQ(hidden.find("alice"), std::string::npos);
}

TEST_F(StatusTest, ReservationWithoutARecordedHolderNamesNobody) {
  // Users may be shown, so the missing "by" can only come from the empty holder.
  config.showUsers = true;
  source.writerRecords = {device("W", Activity::kReserved)};
  std::string table = take(status.writersTable());
  EXPECT_NE(table.find(cell + "<i18n>reserved</i18n></td>"), std::string::npos) << table;
  EXPECT_EQ(table.find("<i18n>by</i18n>"), std::string::npos) << table;
}

TEST_F(StatusTest, ReadersTableNeedsCopySupportAndAReader) {
  struct Case {
    Activity activity;
    const char* text;
  };
  // Writing is no activity of a reader, so its text stays empty like that of kOther.
  const Case cases[] = {{Activity::kFree, "<i18n>free</i18n>"},
                        {Activity::kReserved, "<i18n>reserved</i18n>"},
                        {Activity::kReading, "<i18n>reading</i18n>"},
                        {Activity::kWriting, ""},
                        {Activity::kOther, ""}};
  config.copySupport = true;
  for (const Case& c : cases) {
    source.readerRecords = {device("SIM CD-ROM", c.activity)};
    EXPECT_EQ(take(status.readersTable()),
              "<tr>" + cell + "1</td>" + cell + "SIM CD-ROM</td>" + cell + c.text + "</td></tr>\n")
        << "activity " << static_cast<int>(c.activity);
  }
  // The reader record from the last case is still there, so the empty table is due to the switch
  // alone; the next check turns this round.
  config.copySupport = false;
  EXPECT_EQ(take(status.readersTable()), "");
  config.copySupport = true;
  source.readerRecords.clear();
  EXPECT_EQ(take(status.readersTable()), "");
}

// ---- Connections, store and server check ---------------------------------------------------

TEST_F(StatusTest, ConnectionsTableShowsCountersAndLimits) {
  source.users = 3;
  source.spoolRecord.present = true;
  source.spoolRecord.openSessions = 2;
  // The limits are taken from config, so the test holds for whatever configuration is loaded.
  EXPECT_EQ(take(status.connectionsTable()),
            "<tr>\n" + cell + "<i18n>Connections</i18n></td>" + cell + "3</td>" + cell +
                std::to_string(config.maxOpenConnections) + "</td></tr><tr>\n" + cell +
                "<i18n>Projects</i18n></td>" + cell + "2</td>" + cell +
                std::to_string(config.maxOpenSessions) + "</td></tr>\n");
}

TEST_F(StatusTest, StoreTableShowsTheSpoolInWholeMegabytes) {
  source.spoolRecord.present = true;
  source.spoolRecord.sessionsTotal = 4;
  // 4095 KB divided by 1024 is 3, with 1023 KB left over.
  source.spoolRecord.sizeInKBytes = 3 * 1024 + 1023;      // 3 MB, the rest is cut
  // 5242880000 KB divided by 1024 are the 5120000 MB expected below.
  source.spoolRecord.maxSizeInKBytes = 5000LL * 1048576;  // kilobytes beyond the int range
  EXPECT_EQ(take(status.storeTable()),
            "<tr>" + cell + "4 <i18n>projects</i18n></td>" + cell +
                std::to_string(config.maxMBytesPerSession) +
                " <i18n>MB</i18n> <i18n>per project</i18n></td></tr><tr>" + cell +
                "3 <i18n>MB</i18n></td>" + cell + "5120000 <i18n>MB</i18n></td></tr>\n");
}

TEST_F(StatusTest, WithoutAStoreTheStoreTableIsEmptyAndTheCheckSaysSo) {
  EXPECT_EQ(take(status.storeTable()), "");
  // Neither a spool nor a configuration error is recorded, which is the case for this message.
  EXPECT_EQ(take(status.checkServer()),
            "<h1>Problem: store == NULL</h1>\n<h2>Make sure you have glibc2/libc6 "
            "installed!</h2>\n");
}

TEST_F(StatusTest, ReadyServerPassesTheCheck) {
  source.readiness.spoolPresent = true;
  EXPECT_EQ(take(status.checkServer()), "");
  // One page asks once; a second check per page would show here.
  EXPECT_EQ(source.readinessChecks, 1);
}

TEST_F(StatusTest, ConfigurationErrorIsShownWithItsHintBoxed) {
  // spoolPresent stays unset as well, so this also shows that a configuration error is reported
  // ahead of the missing store.
  source.readiness.configurationError = true;
  source.readiness.errorMessage = "spoolDir <x> does not exist";
  // Only the first bracketed part becomes a box and loses its brackets; the second stays as
  // written.
  source.readiness.errorHint = "Create it: [mkdir -p /var/spool/x] and [more]";
  EXPECT_EQ(take(status.checkServer()),
            "<h2>Server Configuration Error</h2>\n"
            "<h3>spoolDir &lt;x&gt; does not exist</h3>\n"
            "Create it: \n<table bgcolor=#E0E0E0 cellpadding=10 width=100%><tr><td>\n"
            "mkdir -p /var/spool/x\n</td></tr></table>\n and [more]\n"
            "<h3>Reload this page to try again!</h3>\n");
}

// ---- About page -------------------------------------------------------------------------------

TEST_F(StatusTest, AboutPageListsTheToolsFound) {
  // The versions are pointers in the process-wide config. They are saved because the test points
  // them at its own local strings.
  String* savedSox = config.soxVersion;
  String* savedCdrecord = config.cdrecordVersion;
  String* savedMpg123 = config.mpg123Version;
  String sox("v14.4.2");
  // An empty version stands for a tool that was not found, which the page leaves out.
  String empty("");
  String cdrecord("Cdrecord-Dummy 3.02 <sim>");
  config.soxVersion = &sox;
  config.mpg123Version = &empty;
  config.cdrecordVersion = &cdrecord;
  std::string page = take(status.aboutPage());
  // Put back before the checks and before the local strings go out of scope, so config is not left
  // pointing at them.
  config.soxVersion = savedSox;
  config.cdrecordVersion = savedCdrecord;
  config.mpg123Version = savedMpg123;

  EXPECT_EQ(page.find("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\""), 0u);
  EXPECT_NE(page.find("<title>Emberd - <i18n>About</i18n></title>\n"), std::string::npos);
  EXPECT_NE(page.find("<h1 align=\"center\">Emberd "), std::string::npos);
  EXPECT_NE(page.find("<i18n>Translator(s)</i18n>"), std::string::npos);
  EXPECT_NE(page.find("<i18n>The local</i18n> Emberd <i18n>uses</i18n>\n"), std::string::npos);
  EXPECT_NE(page.find(">sox</a> v14.4.2"), std::string::npos) << page;
  EXPECT_EQ(page.find(">mpg123</a>"), std::string::npos);
  // The version text comes from the tool's own output, so it is escaped like a client's text.
  EXPECT_NE(page.find(">Cdrecord-Dummy 3.02 &lt;sim&gt;</a>"), std::string::npos) << page;
  EXPECT_LT(page.find(">sox</a>"), page.find("Cdrecord-Dummy"));
  EXPECT_NE(page.find("</body>\n</html>\n"), std::string::npos);
}

}  // namespace
}  // namespace emberd
