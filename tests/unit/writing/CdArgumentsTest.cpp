// The argument lists of the CD tool runs and the progress figures drawn from the tools' lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WritingTestSupport.h"
#include "writing/CdArguments.h"
#include "writing/WriteProgress.h"
#include "writing/WritingJob.h"

namespace emberd {
namespace {

using List = CdArguments::List;

/// A job of the user "anna" holding one writer and one reader, with the settings the
/// configuration gives by default.
class CdArgumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WritingSettings& settings = job_.settings();
    settings.writers = {{"1,0,0", std::nullopt, "/spool/cdimage0.iso", std::nullopt}};
    settings.readers = {{"0,0,0", "/dev/scd0"}};
    settings.imageOnTheFly = true;
    settings.laser = true;
    settings.burnProof = false;
    // This directory is not created, so the lists end in "." with no defaults directory before it,
    // until a test points the setting at a real one.
    settings.defaultFilesDir = scratch.file("no-default-files");
    settings.overburnArgs = "-dao -overburn";
    settings.cdrdaoArgs = "--source-driver generic-mmc-raw --driver generic-mmc";
    // As the start-up probe leaves it for a writing tool that knows the option.
    settings.gracetime = 2;
    // Index 0 selects the single writer and reader filled in above. No device record is attached,
    // since these tests build argument lists without running a tool.
    job_.setWriter(0, nullptr);
    job_.setReader(0, nullptr);
    job_.setBurnStartTime(time(nullptr));
    // Options as a job leaves them by default: a closed CD-R, no multi-session information.
    job_.options().reset(4, false);
  }

  WritingJob& job() { return job_; }
  WritingSettings& settings() { return job_.settings(); }
  // Builds the list anew from the current job and settings on each call, so a test can change one
  // option and call it again. The scratch path is the base under which a boot image named by the
  // job is looked up.
  List image() { return CdArguments::imageOptions(job(), scratch.path().c_str()); }
  // Takes the burn start time from the job, so the expected text carries the same second as the
  // list under test. SetUp sets no organization, for which "unknown" is expected.
  std::string preparer() { return CdArguments::preparer("unknown", "anna", job().burnStartTime()); }

  ScratchDirectory scratch;

 private:
  // Declared before job_, which is constructed from it.
  String user_{"anna"};
  WritingJob job_{user_};
};

bool has(const List& list, const std::string& argument) {
  return std::find(list.begin(), list.end(), argument) != list.end();
}

// Leading blanks and runs of blanks yield no empty words, and a null pointer gives the same empty
// list as an empty string.
TEST_F(CdArgumentsTest, WordsSplitAtBlanksAndTabs) {
  EXPECT_EQ(CdArguments::words(" -a\t-b  c "), (List{"-a", "-b", "c"}));
  EXPECT_TRUE(CdArguments::words("").empty());
  EXPECT_TRUE(CdArguments::words(nullptr).empty());
}

TEST_F(CdArgumentsTest, ImageOptionsOfAPlainJobOnTheFly) {
  EXPECT_EQ(image(), (List{"-joliet", "-input-charset", "iso8859-1", "-follow-links",
                           "-full-iso9660-filenames", "-rational-rock", "-verbose", "-gui", "-p",
                           preparer(), "."}));
}

TEST_F(CdArgumentsTest, ImageOptionsOfLargeFilesAskForLevelThreeWithUDF) {
  job().options().medium = JobOptions::kBDR;
  job().setLargeFiles(true);
  for (bool limited : {false, true}) {
    settings().builderLimitsLargeFiles = limited;
    List expected{"-joliet", "-input-charset", "iso8859-1", "-iso-level", "3", "-udf"};
    if (limited) expected.push_back("-allow-limited-size");
    List options = image();
    // Cuts the list to the expected head so just that part is compared. The next check then finds
    // "-follow-links" right behind it, at index 6 without the size switch and 7 with it, which
    // proves nothing else was added.
    options.resize(expected.size());
    EXPECT_EQ(options, expected) << limited;
    EXPECT_EQ(image()[expected.size()], "-follow-links");
  }
}

TEST_F(CdArgumentsTest, ImageOptionsWithEverySwitch) {
  settings().imageOnTheFly = false;
  // The configured arguments are split into words and come first, ahead of the options drawn from
  // the job.
  settings().mkisofsArgs = "-iso-level 3";
  job().options().HFS = 1;
  job().options().volumeID.emplace("my holiday");
  makeDirectories(scratch.file("defaults").c_str());
  // The two trailing slashes must be gone in the result, which expects the bare path before the
  // final ".".
  settings().defaultFilesDir = scratch.file("defaults") + "//";
  EXPECT_EQ(image(), (List{"-iso-level", "3", "-hfs", "-joliet", "-input-charset", "iso8859-1",
                           "-follow-links", "-full-iso9660-filenames", "-rational-rock", "-verbose",
                           "-gui", "-o", "/spool/cdimage0.iso", "-volid", "my holiday", "-p",
                           preparer(), scratch.file("defaults"), "."}));
}

// The manifest is grafted onto the root, with Rock Ridge names whatever the job asked for: the
// manifest lists the names as the session holds them. Every path the builder reads as a graft
// has its "=" and "\\" escaped.
TEST_F(CdArgumentsTest, ManifestIsGraftedOntoTheRootWithRockRidgeNames) {
  job().options().RockRidge = 0;
  makeDirectories(scratch.file("de=fa\\ults").c_str());
  settings().defaultFilesDir = scratch.file("de=fa\\ults");
  // In the graft only the path on the right is escaped. The "=" after SHA256SUMS must stay plain,
  // because it separates the name in the image from the file on disk.
  job().setManifestFile("/spool/anna-a=b/Emberd.SHA256SUMS");
  const std::string defaults = scratch.path() + "/de\\=fa\\\\ults";
  EXPECT_EQ(image(), (List{"-joliet", "-input-charset", "iso8859-1", "-follow-links",
                           "-full-iso9660-filenames", "-rational-rock", "-verbose", "-gui", "-p",
                           preparer(), "-graft-points", defaults,
                           "SHA256SUMS=/spool/anna-a\\=b/Emberd.SHA256SUMS", "."}));
}

TEST_F(CdArgumentsTest, PreparerNamesOrganizationUserTimeAndVersion) {
  struct tm moment {};
  // tm_year counts from 1900 and tm_mon from 0, so month 2 is March and appears as 03.
  moment.tm_year = 2004 - 1900;
  moment.tm_mon = 2;
  moment.tm_mday = 2;
  moment.tm_hour = 14;
  moment.tm_min = 5;
  moment.tm_sec = 9;
  // A value of -1 lets mktime work out daylight saving time itself, so the hour is not shifted by
  // a wrong assumption.
  moment.tm_isdst = -1;
  EXPECT_EQ(CdArguments::preparer("ACME", "anna", mktime(&moment)),
            "Org: ACME, User: anna, 20040302 14:05:09, Emberd 0.1");
}

// An empty result means that no emulation switch is passed. The three floppy sizes must match
// exactly: 1474560 gives an empty string and 1474561 gives "-no-emul-boot". Hard disk emulation
// starts at 10485760 bytes, which is 10 * 1024 * 1024, and one byte less still means no emulation.
TEST_F(CdArgumentsTest, BootImageEmulationFollowsItsSize) {
  struct Case {
    long long bytes;
    const char* emulation;
  } cases[] = {{1228800, ""},
               {1474560, ""},
               {2949120, ""},
               {1474561, "-no-emul-boot"},
               {2048, "-no-emul-boot"},
               {10485759, "-no-emul-boot"},
               {10485760, "-hard-disk-boot"}};
  for (const Case& c : cases)
    EXPECT_EQ(CdArguments::bootEmulation(c.bytes), c.emulation) << c.bytes;

  job().options().bootImage.emplace("boot/floppy.img");
  makeDirectories(scratch.file("boot").c_str());
  // The file has exactly 1474560 bytes, so no switch may stand between the image name and
  // "-joliet".
  scratch.write("boot/floppy.img", std::string(1474560, 'b'));
  List withFloppy = image();
  ASSERT_GE(withFloppy.size(), 2u);
  EXPECT_EQ(List(withFloppy.begin(), withFloppy.begin() + 3),
            (List{"-eltorito-boot", "boot/floppy.img", "-joliet"}));
  // A boot image that cannot be found is still passed on and counts as one without emulation, with
  // the switch right after its name.
  job().options().bootImage.emplace("boot/missing.img");
  EXPECT_EQ(image()[2], "-no-emul-boot");
}

TEST_F(CdArgumentsTest, FurtherSessionImportsThePreviousOne) {
  DiscInfo& disc = job().disc();
  // Both starts at 0 describe an empty medium, so there is no earlier session to refer to.
  disc.lastSessionStart = 0;
  disc.nextSessionStart = 0;  // an empty medium
  EXPECT_FALSE(has(image(), "-C"));

  // A later start makes it a further session: "-C" carries both starts as "0,11400", and "-M"
  // names the writer from which the old contents are imported.
  disc.nextSessionStart = 11400;
  List further = image();
  auto at = std::find(further.begin(), further.end(), "-C");
  ASSERT_NE(at, further.end());
  EXPECT_EQ(List(at, at + 4), (List{"-C", "0,11400", "-M", "1,0,0"}));

  // Hiding the contents keeps "-C", as the new session must still be placed at the right address,
  // but drops "-M", so the earlier files are not imported.
  job().options().hideContents = 1;
  EXPECT_TRUE(has(image(), "-C"));
  EXPECT_FALSE(has(image(), "-M"));

  job().options().hideContents = 0;
  // The session starts are still 0 and 11400, so the medium type alone removes "-C" here.
  job().options().medium = JobOptions::kDVDplusRW;
  EXPECT_FALSE(has(image(), "-C"));
}

TEST_F(CdArgumentsTest, WriteOptionsFollowJobAndConfiguration) {
  // The speed of 4 comes from the reset in SetUp. With the laser on and the CD to be closed,
  // neither "-dummy" nor "-multi" appears.
  EXPECT_EQ(CdArguments::writeOptions(job()), (List{"gracetime=2", "speed=4", "-v"}));

  job().options().closeCD = 0;
  job().options().overburn = 1;
  job().options().speed = 8;
  settings().burnProof = true;
  settings().laser = false;
  // These words lead the list, followed by the overburn words; the order is part of what is
  // checked. The laser being off adds "-dummy", and closeCD at 0 adds "-multi".
  settings().cdrecordArgs = "-tao\t-immed";
  EXPECT_EQ(CdArguments::writeOptions(job()),
            (List{"-tao", "-immed", "-dao", "-overburn", "driveropts=burnproof", "-dummy",
                  "gracetime=2", "-multi", "speed=8", "-v"}));
}

TEST_F(CdArgumentsTest, TrackArgumentsByContent) {
  using Content = CdArguments::Content;
  DiscInfo& disc = job().disc();
  // An image of 300 blocks is padded by 212 to reach 512, while one of exactly 512 gets no padsize
  // at all.
  disc.imageBlocks = 300;
  EXPECT_EQ(CdArguments::trackArguments(job(), Content::kImageOnTheFly, {}),
            (List{"tsize=300s", "-waiti", "padsize=212s", "-data", "-"}));
  disc.imageBlocks = 512;
  EXPECT_EQ(CdArguments::trackArguments(job(), Content::kImageOnTheFly, {}),
            (List{"tsize=512s", "-waiti", "-data", "-"}));
  // For an image file neither size nor padding is passed, although imageBlocks is still set.
  EXPECT_EQ(CdArguments::trackArguments(job(), Content::kImageFile, {}),
            (List{"-data", "/spool/cdimage0.iso"}));

  const std::vector<std::string> audio{"/s/track001.wav", "/s/track002.wav"};
  EXPECT_EQ(CdArguments::trackArguments(job(), Content::kTrackFiles, audio),
            (List{"-pad", "/s/track001.wav", "/s/track002.wav"}));
  job().options().DAO = 1;
  EXPECT_EQ(CdArguments::trackArguments(job(), Content::kTrackFiles, audio),
            (List{"-pad", "-dao", "/s/track001.wav", "/s/track002.wav"}));
  // DAO is still 1 from the step before, yet a lone .iso file is written as "-data" without "-dao"
  // or "-pad".
  EXPECT_EQ(CdArguments::trackArguments(job(), Content::kTrackFiles, {"/s/track001.iso"}),
            (List{"-data", "/s/track001.iso"}));
}

TEST_F(CdArgumentsTest, BlankAndCopyRuns) {
  EXPECT_EQ(CdArguments::blankOptions(job(), "fast"),
            (List{"blank=fast", "gracetime=2", "speed=4", "-v"}));
  job().options().speed = 8;
  EXPECT_EQ(CdArguments::blankOptions(job(), "all"),
            (List{"blank=all", "gracetime=2", "speed=8", "-v"}));
  // Put back because the copy lists below expect speed 4.
  job().options().speed = 4;

  job().options().closeCD = 0;
  EXPECT_EQ(CdArguments::cdrecordCopyOptions(job()),
            (List{"gracetime=2", "-multi", "speed=4", "-v", "-isosize", "/dev/scd0"}));

  // The configured driver words are inserted after the fixed ones. This tool gets the reader by
  // its address 0,0,0, whereas the cdrecord list above names it by device path.
  EXPECT_EQ(CdArguments::cdrdaoCopyArguments(job()),
            (List{"copy", "-n", "--on-the-fly", "--source-driver", "generic-mmc-raw", "--driver",
                  "generic-mmc", "--speed", "4", "-v", "2", "--source-device", "0,0,0", "--device",
                  "1,0,0"}));
  settings().laser = false;
  EXPECT_TRUE(has(CdArguments::cdrdaoCopyArguments(job()), "--simulate"));
}

TEST_F(CdArgumentsTest, SchedulerGetsPidPolicyAndPriorityAsThreeWords) {
  EXPECT_EQ(CdArguments::schedulerArguments(812, 97), (List{"812", "RR", "97"}));
}

// Sizes are blocks times sector size in KB: 359849 * 2048 / 1024 = 719698. The room set aside
// depends on the session: with current equal to total, 11250 blocks go, so 300000 leaves 288750
// blocks or 577500 KB, and 11000 gives 0 instead of a negative figure. With current below total it
// is 6750, so 100000 leaves 93250 blocks or 186500 KB.
TEST(WriteProgressTest, CapacityLeavesRoomForLeadInAndOut) {
  struct Case {
    int total, current, remaining, sectorSize;
    WriteProgress::Capacity expected;
  } cases[] = {
      {359849, 359849, 300000, 2048, {719698, 719698, 577500}},  // empty medium
      {359849, 359849, 11000, 2048, {719698, 719698, 0}},        // no room left
      {359849, 200000, 100000, 2048, {719698, 400000, 186500}},  // further session
      {1000, 1000, 20000, 512, {500, 500, 4375}},
  };
  for (const Case& c : cases) {
    DiscInfo disc;
    disc.blocksTotal = c.total;
    disc.blocksCurrent = c.current;
    disc.blocksRemaining = c.remaining;
    disc.sectorSize = c.sectorSize;
    WriteProgress::Capacity got = WriteProgress::capacity(disc);
    EXPECT_EQ(got.totalKB, c.expected.totalKB);
    EXPECT_EQ(got.currentKB, c.expected.currentKB);
    EXPECT_EQ(got.freeKB, c.expected.freeKB) << c.remaining;
  }
  // 500 / 43 is 11.6 and is cut to 11. Nothing to do counts as finished, which also avoids a
  // division by zero.
  EXPECT_EQ(WriteProgress::percent(5, 43), 11);
  EXPECT_EQ(WriteProgress::percent(0, 0), 100);
}

TEST(WriteProgressTest, BlankingEstimate) {
  DiscInfo disc;
  disc.writeSpeed = 4;
  EXPECT_EQ(WriteProgress::expectedBlankSeconds("fast", disc), 82);
  EXPECT_DOUBLE_EQ(WriteProgress::blankPercent(41, 82), 50);
  disc.blocksTotal = 359849;
  // Each division drops its remainder: 359849 / 75 = 4797, / 4 = 1199, + 9 = 1208, and * 12 / 10 =
  // 1449 seconds.
  EXPECT_EQ(WriteProgress::expectedBlankSeconds("all", disc), (359849 / 75 / 4 + 9) * 12 / 10);
  disc = DiscInfo{};
  disc.writeSpeed = 0;  // never announced: speed 1
  EXPECT_EQ(WriteProgress::expectedBlankSeconds("all", disc), 5760);
  // Both "fast" figures fit the formula above with 240 seconds at speed 1: (240 + 9) * 12 / 10 =
  // 298, and (60 + 9) * 12 / 10 = 82 at speed 4.
  EXPECT_EQ(WriteProgress::expectedBlankSeconds("fast", disc), 298);
  // Below the estimate the exact share is returned, about 99.98 here. Once the estimate is reached
  // the value stays at 99, however long the run takes, so elapsed time does not report completion.
  EXPECT_DOUBLE_EQ(WriteProgress::blankPercent(5759, 5760), 5759 * 100.0 / 5760);
  EXPECT_DOUBLE_EQ(WriteProgress::blankPercent(5760, 5760), 99);
  EXPECT_DOUBLE_EQ(WriteProgress::blankPercent(100000, 5760), 99);
}

}  // namespace
}  // namespace emberd
