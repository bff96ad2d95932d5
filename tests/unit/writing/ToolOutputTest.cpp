// Tests of Cdrecord and Cdrdao with stand-in tools: the runs on the configured writer, the SCSI
// trace, medium facts, progress and the lines that end a run.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "WritingTestSupport.h"
#include "foundation/Exception.h"
#include "support/ThrownMessage.h"
#include "writing/Cdrdao.h"
#include "writing/Cdrecord.h"
#include "writing/WritingSettings.h"

namespace emberd {
namespace {

using test_support::messageOf;

// The parsers take their program and the writer's device from the settings they are given;
// each test gets a writer "0,3,0" and the programs it names.
class ToolOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only index 0 exists, so a parser built for writer 0 finds its device and one built for any
    // other index is refused.
    settings.writers = {{"0,3,0", std::nullopt, std::nullopt, std::nullopt}};
  }

  /// Feeds the lines to `parser` and returns the message of the exception the last one threw.
  template <class Parser>
  static std::string feed(Parser& parser, const std::vector<const char*>& lines) {
    // A throw leaves the loop, so lines after the throwing one are never interpreted, while the
    // parser keeps what it learned before it. The tests read an empty result as "nothing was
    // thrown".
    return test_support::messageOf([&] {
      for (const char* line : lines) parser.interpret(line);
    });
  }

  ScratchDirectory scratch;
  // Handed to the parsers by address. A test may change it after building a parser, and the parser
  // sees the new values; GoogleTest builds a new fixture for each test, so nothing carries over to
  // the next one.
  DiscInfo info;
  WritingSettings settings;
};

TEST_F(ToolOutputTest, CdrecordRunsTheConfiguredProgramOnTheWriter) {
  // The script echoes its arguments on one line, so the first line read back is the argument list
  // itself: the device comes first, then what addArg appended.
  settings.cdrecordPath = scratch.script("cdrecord", "echo \"$@\"");
  Cdrecord cdrecord(settings, 0, &info);
  cdrecord.addArg("-inq");
  cdrecord.start(nullptr, false);
  EXPECT_STREQ(cdrecord.nextLine(0), "dev=0,3,0 -inq");
  // nullptr marks the end of the output. The result is asked for only after that, when the script
  // has nothing more to say.
  EXPECT_EQ(cdrecord.nextLine(0), nullptr);
  EXPECT_EQ(cdrecord.getResult(), 0);
}

TEST_F(ToolOutputTest, CdrecordRefusesAWriterThatIsNotConfigured) {
  // The constructor itself throws, before any program is started. The fallback text "no exception"
  // makes a constructor that accepts the index fail the comparison.
  EXPECT_EQ(messageOf([&] { Cdrecord cdrecord(settings, 3, &info); }, "no exception"),
            "no writer 3");
}

TEST_F(ToolOutputTest, SenseTraceOfTestUnitReadyWithoutMedium) {
  Cdrecord cdrecord(settings, 0, &info);
  // The first byte after "CDB:" selects the record, here 00 for test unit ready, and the sense
  // lines that follow fill that record: key from 0x2, code from 0x3A, qualifier from 0x01, text
  // from the parentheses.
  EXPECT_EQ(feed(cdrecord, {"Executing 'test unit ready' command on Bus 0 Target 3, Lun 0",
                            "CDB:  00 00 00 00 00 00",
                            "Sense Bytes: 70 00 02 00 00 00 00 0A 00 00 00 00 3A 01 00 00",
                            "Sense Key: 0x2 Not Ready, Segment 0",
                            "Sense Code: 0x3A Qual 0x01 (medium not present - tray closed) Fru 0x0",
                            "Sense flags: Blk 0 (not valid)", "cmd finished after 0.001s"}),
            "");
  const Cdrecord::Command& tur = cdrecord.command(Cdrecord::kTestUnitReady);
  EXPECT_EQ(tur.senseKey, 2);
  EXPECT_EQ(tur.senseCode, 0x3A);
  EXPECT_EQ(tur.senseQualifier, 1);
  EXPECT_EQ(tur.text, "medium not present - tray closed");
  // "cmd finished" did arrive, but after sense data, so it does not count as a success.
  EXPECT_EQ(tur.okCount, 0);
  // 0 is the operation code of test unit ready here, not a sign that nothing failed.
  EXPECT_EQ(cdrecord.firstFailed(), 0);
  EXPECT_TRUE(cdrecord.noMedium());
  EXPECT_TRUE(cdrecord.noMediumOrReady());
  EXPECT_FALSE(cdrecord.unitReady());
  EXPECT_FALSE(cdrecord.becomingReady());
  EXPECT_EQ(cdrecord.errorText(), "medium not present - tray closed");
}

TEST_F(ToolOutputTest, SenseTraceQueries) {
  struct Case {
    std::vector<const char*> lines;
    // noMediumOrReady is narrower than its parts suggest: it holds for a ready unit and for 0x3A
    // with qualifier 1 (tray closed), but not for qualifier 2 (tray open), although noMedium holds
    // for both qualifiers.
    bool ready, becoming, noMedium, noMediumOrReady;
    const char* error;
  };
  // A finish line with no sense data before it makes the unit ready. The cases without a finish
  // line show that the sense lines alone settle the other answers.
  const Case cases[] = {
      {{"CDB:  00 00 00 00 00 00", "cmd finished after 0.000s timeout 40s"},
       true,
       false,
       false,
       true,
       ""},
      {{"CDB:  00 00 00 00 00 00", "Sense Key: 0x2 Not Ready, Segment 0",
        "Sense Code: 0x04 Qual 0x01 (logical unit is in process of becoming ready) Fru 0x0",
        "cmd finished after 0.001s"},
       false,
       true,
       false,
       false,
       "logical unit is in process of becoming ready"},
      {{"CDB:  00 00 00 00 00 00", "Sense Key: 0x2 Not Ready, Segment 0",
        "Sense Code: 0x3A Qual 0x02 (medium not present - tray open) Fru 0x0"},
       false,
       false,
       true,
       false,
       "medium not present - tray open"},
      // No parentheses: codes recorded, no text.
      {{"CDB:  00 00 00 00 00 00", "Sense Key: 0x2", "Sense Code: 0x3A Qual 0x01"},
       false,
       false,
       true,
       true,
       ""},
      // "cmd finished" before any CDB line changes nothing.
      {{"cmd finished after 0.000s"}, false, false, false, false, ""},
      // An operation code above 0xFF: neither it nor the following lines touch a record.
      {{"CDB: 1FF 00 00", "Sense Key: 0x2", "Sense Code: 0x3A Qual 0x01 (x)", "cmd finished"},
       false,
       false,
       false,
       false,
       ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // A new parser for each case, since the records of commands accumulate over the lines fed to
    // one parser.
    Cdrecord cdrecord(settings, 0, &info);
    EXPECT_EQ(feed(cdrecord, c.lines), "") << "case " << i;
    EXPECT_EQ(cdrecord.unitReady(), c.ready) << "case " << i;
    EXPECT_EQ(cdrecord.becomingReady(), c.becoming) << "case " << i;
    EXPECT_EQ(cdrecord.noMedium(), c.noMedium) << "case " << i;
    EXPECT_EQ(cdrecord.noMediumOrReady(), c.noMediumOrReady) << "case " << i;
    EXPECT_EQ(cdrecord.errorText(), c.error) << "case " << i;
  }
}

TEST_F(ToolOutputTest, FirstFailedCommandExplainsTheFailure) {
  Cdrecord cdrecord(settings, 0, &info);
  // Two commands fail in turn, 2A and then 35. Each keeps its own record, but the explanation
  // comes from the first, because the later failure may only follow from it.
  feed(cdrecord, {"CDB:  2A 00 00 00 00 00 00 00 1F 00", "Sense Key: 0x3 Medium Error",
                  "Sense Code: 0x0C Qual 0x00 (write error) Fru 0x0",
                  "CDB:  35 00 00 00 00 00 00 00 00 00", "Sense Key: 0x5",
                  "Sense Code: 0x2C Qual 0x00 (command sequence error - a much longer text than "
                  "forty-five characters) Fru 0x0"});
  EXPECT_EQ(cdrecord.firstFailed(), 0x2A);
  EXPECT_EQ(cdrecord.errorText(), "write error");
  // The text in the parentheses is longer than a record holds, so it is cut to exactly
  // kMaxCommandText characters; the sense key beside it is unaffected.
  EXPECT_EQ(cdrecord.command(0x35).text.size(), size_t{Cdrecord::kMaxCommandText});
  EXPECT_EQ(cdrecord.command(0x35).senseKey, 5);
}

TEST_F(ToolOutputTest, ErrorTextWithoutSenseData) {
  Cdrecord fits(settings, 0, &info);
  EXPECT_EQ(fits.errorText(), "");
  // Changed after the parser was built: errorText looks at the disc information when it is called,
  // not at construction.
  info.manufacturerIndex = DiscInfo::kNoManufacturer;
  EXPECT_EQ(fits.errorText(), "perhaps a DVD+RW");
  // The info still says kNoManufacturer here, so this also shows that the warning about the size
  // takes precedence over the DVD+RW guess.
  Cdrecord full(settings, 0, &info);
  feed(full, {"WARNING: Data may not fit on current disk."});
  EXPECT_EQ(full.errorText(), "may not fit");
  // A parser may be built without disc information; errorText must then cope with the null pointer
  // and has nothing to suggest.
  Cdrecord noInfo(settings, 0, nullptr);
  EXPECT_EQ(noInfo.errorText(), "");
}

TEST_F(ToolOutputTest, AFailedRunIsReportedWithItsKind) {
  struct Case {
    std::vector<const char*> lines;
    int manufacturer;
    const char* message;
    ErrorKind kind;
  };
  // The cases fix the order of the explanations. With no hint at all a general text and
  // kToolFailed are used, and in the last case the sense text wins although the manufacturer is
  // missing too.
  const Case cases[] = {
      {{}, 0, "unknown cdrecord error", ErrorKind::kToolFailed},
      {{}, DiscInfo::kNoManufacturer, "perhaps a DVD+RW", ErrorKind::kPerhapsDVD},
      {{"WARNING: Data may not fit on current disk."}, 0, "may not fit", ErrorKind::kNoRoom},
      {{"CDB:  2A 00 00 00 00 00 00 00 1F 00", "Sense Key: 0x3 Medium Error",
        "Sense Code: 0x0C Qual 0x00 (write error) Fru 0x0"},
       DiscInfo::kNoManufacturer,
       "write error",
       ErrorKind::kMediumError},
  };
  for (const Case& c : cases) {
    DiscInfo disc;
    disc.manufacturerIndex = c.manufacturer;
    Cdrecord cdrecord(settings, 0, &disc);
    feed(cdrecord, c.lines);
    // failure() returns a pointer that the caller owns, hence the unique_ptr.
    std::unique_ptr<Exception> failure(cdrecord.failure());
    EXPECT_STREQ(failure->message.cString(), c.message);
    EXPECT_EQ(failure->kind, c.kind) << c.message;
  }
}

TEST_F(ToolOutputTest, MediumFactsGoIntoDiscInfo) {
  struct Case {
    const char* line;
    // A pointer to member lets each row name the one field its line should change; it is applied
    // to the fresh record with .* below.
    int DiscInfo::*field;
    int expected;
  };
  // The speed is stored as a whole number, so "16.0" gives 16, and a reported speed of 0 is stored
  // as 1. The same line also sets singleSession, from its last words.
  const Case cases[] = {
      {"Current Secsize: 2352", &DiscInfo::sectorSize, 2352},
      {"  Is erasable", &DiscInfo::erasable, 1},
      {"  Is not erasable", &DiscInfo::erasable, 0},
      {"  Manuf. index: 25", &DiscInfo::manufacturerIndex, 25},  // indented as -atip prints it
      {"Manuf. index: -1", &DiscInfo::manufacturerIndex, -1},
      {"Starting to write CD/DVD at speed  16.0 in real TAO mode for single session.",
       &DiscInfo::writeSpeed, 16},
      {"Starting to write CD/DVD at speed 0 in real TAO mode for multi session.",
       &DiscInfo::writeSpeed, 1},
      {"Starting to write CD/DVD at speed 8 in real TAO mode for single session.",
       &DiscInfo::singleSession, 1},
      {"Starting to write CD/DVD at speed 8 in real TAO mode for multi session.",
       &DiscInfo::singleSession, 0},
  };
  for (const Case& c : cases) {
    DiscInfo fresh;
    // Preset to -1 so that an expected 0 proves the parser wrote it and did not just leave a
    // default in place.
    fresh.erasable = -1;
    fresh.singleSession = -1;
    Cdrecord cdrecord(settings, 0, &fresh);
    EXPECT_EQ(feed(cdrecord, {c.line}), "") << c.line;
    EXPECT_EQ(fresh.*c.field, c.expected) << c.line;
  }
}

TEST_F(ToolOutputTest, BlocksLineFillsTheCapacity) {
  Cdrecord cdrecord(settings, 0, &info);
  feed(cdrecord, {"Blocks total: 359849 Blocks current: 359849 Blocks remaining: 337830"});
  EXPECT_EQ(cdrecord.lineKind, Cdrecord::kBlocksLine);
  EXPECT_EQ(info.blocksTotal, 359849);
  EXPECT_EQ(info.blocksCurrent, 359849);
  EXPECT_EQ(info.blocksRemaining, 337830);
  // lineKind describes only the latest line, so any ordinary line after the blocks line must reset
  // it.
  feed(cdrecord, {"Starting new track at sector: 0"});
  EXPECT_EQ(cdrecord.lineKind, Cdrecord::kOtherLine);
}

TEST_F(ToolOutputTest, LinesThatEndTheRun) {
  struct Case {
    const char* line;
    const char* message;
  };
  // The message is not always the tool's own line: the first two are reworded, the third only
  // loses its "cdrecord: " prefix. An empty message marks a line after which the run goes on, even
  // where it reports something unreadable.
  const Case cases[] = {
      {"cdrecord: Input/output error. Cannot read first writable address",
       "can't read first writable address"},
      {"Re-load disk and hit <CR>", "Hardware error. Try again!"},
      {"cdrecord: Trying to use high speed medium on low speed writer.",
       "Trying to use high speed medium on low speed writer."},
      {"cdrecord: Cannot read TOC header", ""},
      {"cdrecord: Cannot read session offset", ""},
      {"Fixating...", ""},
  };
  for (const Case& c : cases) {
    Cdrecord cdrecord(settings, 0, &info);
    EXPECT_EQ(feed(cdrecord, {c.line}), c.message) << c.line;
  }
}

TEST_F(ToolOutputTest, LastChanceToQuit) {
  struct Case {
    int blocksRemaining;
    int singleSession;
    bool mayNotFit;
    bool overburn;
    const char* message;
  };
  // With a multi-session disc (singleSession 0) at least 11250 blocks must remain: 11249 asks for
  // a restart, 11250 passes. A single session passes even with 100. The fourth case has ample
  // room, so only the earlier warning can stop it.
  const Case cases[] = {
      {11249, 0, false, false, "restartWithoutMulti"},
      {11250, 0, false, false, ""},
      {100, 1, false, false, ""},
      {300000, 1, true, false, "may not fit"},
      {300000, 1, true, true, ""},  // overburning allowed: the warning does not count
  };
  for (const Case& c : cases) {
    DiscInfo disc;
    disc.blocksRemaining = c.blocksRemaining;
    disc.singleSession = c.singleSession;
    Cdrecord cdrecord(settings, 0, &disc);
    // Set before the lines are fed, because the decision falls while the "Last chance" line is
    // interpreted.
    cdrecord.overburn = c.overburn;
    std::vector<const char*> lines;
    if (c.mayNotFit) lines.push_back("WARNING: Data may not fit on current disk.");
    lines.push_back("Last chance to quit, starting real write in    0 seconds.");
    EXPECT_EQ(feed(cdrecord, lines), c.message) << c.blocksRemaining << " " << c.singleSession;
  }
}

TEST_F(ToolOutputTest, LastChanceEndsTheRunningTool) {
  // exec replaces the shell with sleep, so the started process itself would stay alive for 30
  // seconds after its line unless the parser ended it.
  settings.cdrecordPath = scratch.script(
      "cdrecord", "echo 'Last chance to quit, starting real write in 0 seconds.'\nexec sleep 30");
  info.singleSession = 0;
  info.blocksRemaining = 10;
  Cdrecord cdrecord(settings, 0, &info);
  cdrecord.start(nullptr, false);
  // Here the exception comes out of nextLine, which interprets each line it reads; 10 blocks left
  // on a multi-session disc are too few.
  EXPECT_EQ(messageOf([&] { cdrecord.nextLine(0); }, "no exception"), "restartWithoutMulti");
  // An exit status is at most 255, so 1015 cannot be one the script returned; it tells that the
  // run was ended from outside.
  EXPECT_EQ(cdrecord.getResult(), 1015);
}

TEST_F(ToolOutputTest, TrackSizesAndProgress) {
  Cdrecord cdrecord(settings, 0, &info);
  // The track list comes before any progress line and supplies the total: 43 MB of data and 40 MB
  // of audio make 83.
  feed(cdrecord,
       {"Track 01: data    43 MB        ", "Track 02: audio   40 MB (04:00.00) no preemp pad",
        "Track 01:    5 of   43 MB written (fifo  97%) [buf 100%]  16.4x."});
  int written = 0, total = 0;
  cdrecord.getProgress(written, total);
  EXPECT_EQ(total, 83);
  EXPECT_EQ(written, 5);
  EXPECT_EQ(cdrecord.lineKind, Cdrecord::kProgressLine);
  EXPECT_EQ(cdrecord.fifo, 97);
  // This line has no fifo figure, and fifo then reads 100 instead of keeping the earlier 97.
  feed(cdrecord, {"Track 01:   43 of   43 MB written."});
  cdrecord.getProgress(written, total);
  EXPECT_EQ(written, 43);
  EXPECT_EQ(cdrecord.fifo, 100);
  // Progress lines count within their own track, while getProgress counts over the whole disc: 43
  // MB of track 1 plus 7 MB of track 2 give 50.
  feed(cdrecord, {"Track 02:    7 of   40 MB written (fifo 100%) [buf  99%]  16.0x."});
  cdrecord.getProgress(written, total);
  EXPECT_EQ(written, 50);
}

TEST_F(ToolOutputTest, CdrdaoTableOfContentsAndProgress) {
  struct Case {
    const char* line;
    int firstTrackData, lineKind, writtenMB, totalMB, buffer;
  };
  // firstTrackData becomes 1 only for a row that is both track 1 and DATA; a data track 2 or an
  // audio track 1 leaves it 0. A progress line without a buffer figure counts as 100, whereas
  // lines of other kinds leave buffer at 0.
  const Case cases[] = {
      {" 1      DATA    4      00:00:00(     0)     51:13:24(230499)", 1, 0, 0, 0, 0},
      {" 2      DATA    4      51:13:24(230499)     02:00:00(  9000)", 0, 0, 0, 0, 0},
      {" 1      AUDIO   0      00:00:00(     0)     03:00:00( 13500)", 0, 0, 0, 0, 0},
      {"Wrote 5 of 450 MB (Buffer 87%).", 0, 1, 5, 450, 87},
      {"Wrote 450 of 450 MB", 0, 1, 450, 450, 100},
      {"Copying audio tracks 1-12: start 00:00:00, length 45:02:10 to \"cddata.bin\"...", 0, 0, 0,
       0, 0},
  };
  for (const Case& c : cases) {
    DiscInfo disc;
    Cdrdao cdrdao(settings, &disc);
    // interpret needs no running program, so the parser is never started here.
    cdrdao.interpret(c.line);
    EXPECT_EQ(disc.firstTrackData, c.firstTrackData) << c.line;
    EXPECT_EQ(cdrdao.lineKind, c.lineKind) << c.line;
    EXPECT_EQ(cdrdao.writtenMB, c.writtenMB) << c.line;
    EXPECT_EQ(cdrdao.totalMB, c.totalMB) << c.line;
    EXPECT_EQ(cdrdao.buffer, c.buffer) << c.line;
  }
}

TEST_F(ToolOutputTest, CdrdaoReturnsEveryLineUnchanged) {
  settings.cdrdaoPath =
      scratch.script("cdrdao", "echo 'Wrote 1 of 2 MB (Buffer 50%).'\necho 'Copying...'");
  // No disc information is needed for reading progress, so null is passed.
  Cdrdao cdrdao(settings, nullptr);
  cdrdao.start(nullptr, false);
  EXPECT_STREQ(cdrdao.nextLine(0), "Wrote 1 of 2 MB (Buffer 50%).");
  EXPECT_EQ(cdrdao.lineKind, 1);
  EXPECT_STREQ(cdrdao.nextLine(0), "Copying...");
  // The second line is no progress line, so lineKind falls back to 0; it must be read before the
  // next call of nextLine.
  EXPECT_EQ(cdrdao.lineKind, 0);
  EXPECT_EQ(cdrdao.nextLine(0), nullptr);
}

}  // namespace
}  // namespace emberd
