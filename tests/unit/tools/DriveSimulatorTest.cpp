// Runs the built drive simulator, verifier and scheduling tool as the daemon does and checks the
// lines it reads and the discs that result.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace emberd {
namespace {

namespace fs = std::filesystem;

// A directory given at build time wins. Otherwise the tools are looked for beside the running test
// program.
std::string toolsDirectory() {
#ifdef EMBERD_TOOLS_DIR
  return EMBERD_TOOLS_DIR;
#else
  char path[PATH_MAX];
  // readlink adds no terminating zero, so one byte is kept free for it. If it fails, the length is
  // -1 and the result is an empty string.
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  path[length > 0 ? length : 0] = '\0';
  return fs::path(path).parent_path().string();
#endif
}

// The status is the exit code, or -1 if the shell could not be started or did not exit normally.
struct ToolRun {
  int status;
  std::string output;
};

// Gives each test a simulated reader at 0,0,0 and a writer at 1,0,0, which the tools also know as
// /dev/scd1. Every run() is a new shell, so discs and trays live on between commands only in the
// files under simDir, and a test's steps depend on their order.
class DriveSimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/drivesim-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    simDir = root + "/sim";
    // The tools inherit this variable through the shell and find the drive set by it. It must be
    // set before the first run().
    setenv("EMBERD_SIM_DIR", simDir.c_str(), 1);
    // A value left in the caller's environment would otherwise reach the tools and make results
    // depend on who runs the test.
    unsetenv("EMBERD_SIM_RATE");
    ASSERT_EQ(run("drivesim init " + simDir + " --writers 1 --readers 1").status, 0);
    makeTree(root + "/src", "first");
  }
  void TearDown() override { fs::remove_all(root); }

  // Runs a command line through the shell, tools found in the build's program directory.
  ToolRun run(const std::string& command) const {
    // Starting in root lets the tests use short relative paths such as "src". The final 2>&1
    // belongs to the last command of the line only; a caller who wants the errors of several
    // commands has to put them into a group.
    std::string line =
        "cd " + root + " && export PATH=" + toolsDirectory() + ":$PATH && " + command + " 2>&1";
    ToolRun result{-1, ""};
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    // The output is read to its end before pclose, so a tool with much to say neither blocks on a
    // full pipe nor loses its reader. For a pipeline the shell reports the status of the last
    // command.
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

  // Trees made with different texts differ in Read Me.txt alone, which lets a test expect exactly
  // one difference. The spaces and mixed case in the names survive only with the Rock Ridge or
  // Joliet names that the burns ask for.
  void makeTree(const std::string& dir, const std::string& text) const {
    fs::create_directories(dir + "/Sub Dir");
    std::ofstream(dir + "/Read Me.txt") << text << "\n";
    std::ofstream big(dir + "/Sub Dir/data.bin", std::ios::binary);
    // The bytes repeat every 251 positions, which does not divide the 2048-byte block, so
    // neighbouring blocks differ and a misplaced one would be noticed. The 300000 bytes fill 146
    // blocks and part of another.
    for (int i = 0; i < 300000; ++i) big << static_cast<char>(i * 7 % 251);
  }

  // Burns the tree at `dir` as the daemon does with the image on the fly: measured first, then
  // piped from the image builder into the writer.
  ToolRun burnTree(const std::string& dir, const std::string& options) const {
    // A pipe has no length the writer could ask for, so the size in sectors is measured first and
    // passed as tsize. Both genisoimage calls need the same -R -J, since other options could
    // change the size. The status returned is the writer's.
    return run("N=$(genisoimage -quiet -print-size -R -J " + dir +
               ") && genisoimage -quiet -R -J " + dir + " | cdrecord-dummy dev=1,0,0 gracetime=2 " +
               options + " speed=8 -v tsize=${N}s -waiti -data -");
  }

  // The writer is drive 1, after the reader as drive 0. Reading this file directly shows the disc
  // without going through the simulated drive.
  std::string image() const { return simDir + "/drive1.img"; }

  std::string root;
  std::string simDir;
};

// Vendor, product and revision are padded to the fixed widths of 8, 16 and 4 characters, and the
// blanks are part of the match. The number before the bracket is 100 times the bus plus the
// target, so 1,0,0 gives 100.
TEST_F(DriveSimulatorTest, ScanInquiryAndHelpSpeakTheDaemonsLines) {
  ToolRun scan = run("cdrecord-dummy -scanbus");
  EXPECT_EQ(scan.status, 0);
  EXPECT_NE(scan.output.find("\t0,0,0\t  0) 'SIMDRV  ' 'CD-ROM SIM      ' '1.00' Removable CD-ROM"),
            std::string::npos)
      << scan.output;
  EXPECT_NE(scan.output.find("\t1,0,0\t100) 'SIMDRV  ' 'DVD+RW/CD-RW SIM' '1.00' Removable CD-ROM"),
            std::string::npos)
      << scan.output;
  ToolRun inquiry = run("cdrecord-dummy dev=1,0,0 -inq");
  EXPECT_EQ(inquiry.status, 0);
  // "Identifikation" is cdrecord's own spelling and has to stay as it is.
  EXPECT_NE(inquiry.output.find("Vendor_info    : 'SIMDRV  '\nIdentifikation : 'DVD+RW/CD-RW "
                                "SIM'\nRevision       : '1.00'"),
            std::string::npos)
      << inquiry.output;
  EXPECT_NE(run("cdrecord-dummy -help").output.find("gracetime=#"), std::string::npos);
  ToolRun version = run("cdrecord-dummy -version");
  EXPECT_EQ(version.status, 0);
  // An address without a drive must end in an error.
  EXPECT_NE(run("cdrecord-dummy dev=9,9,9 -inq").status, 0);
}

// The daemon scans the bus whenever it starts, also while a test replaces the set or is the
// first to use a fresh directory at the same moment: a scan finds the old set or the new one,
// never none. Each case prints "EMPTY" for every scan without the writer.
TEST_F(DriveSimulatorTest, ScansWhileTheSetIsWrittenAlwaysFindTheDrives) {
  // The double quotes keep the single quotes that surround the product name in the scan, so grep
  // matches the whole padded field.
  const std::string scan = "cdrecord-dummy -scanbus | grep -q \"'DVD+RW/CD-RW SIM'\" || echo EMPTY";
  // The exit leaves only the background loop. Its 9 comes back through "wait $writer" as the
  // status of the first case, so a failed init is not overlooked.
  const std::string inits =
      "for i in $(seq 100); do drivesim init \"$EMBERD_SIM_DIR\" >/dev/null || exit 9; done &";
  // No init runs for these directories: both scans meet a path that does not exist yet and race to
  // set it up. The plain wait returns 0, so in this case only a printed EMPTY reveals a failure.
  const std::string freshDirectories =
      "for i in $(seq 100); do export EMBERD_SIM_DIR=" + root + "/fresh$i;";
  const std::map<std::string, std::string> cases = {
      {"scans during repeated inits", inits + " writer=$!; while kill -0 $writer 2>/dev/null; do " +
                                          scan + "; done; wait $writer"},
      {"two first uses of each of many fresh directories",
       freshDirectories + " (" + scan + ") & (" + scan + ") & wait; done"},
  };
  for (const auto& [what, script] : cases) {
    ToolRun scans = run("{ " + script + "; }");  // a group: "&" backgrounds only the writer
    EXPECT_EQ(scans.status, 0) << what << ": " << scans.output;
    EXPECT_EQ(scans.output.find("EMPTY"), std::string::npos) << what << ": " << scans.output;
  }
}

// The trace holds the answer to a TEST UNIT READY command, whose six bytes are all zero. Without a
// medium the sense qualifier tells a closed tray (0x01) from an open one (0x02), and the inquiry
// still exits with 0.
TEST_F(DriveSimulatorTest, MediumTraceShowsTrayAndMedium) {
  struct Case {
    const char* setup;
    const char* expected;
    const char* absent;
  };
  // The cases share one drive and build on each other. "true" changes nothing and so shows the
  // closed, empty drive that init leaves.
  const Case cases[] = {
      {"true", "Sense Code: 0x3A Qual 0x01 (medium not present - tray closed)",
       "CDB:  00 00 00 00 00 00\ncmd finished"},
      {"drivesim eject 1,0,0", "Sense Code: 0x3A Qual 0x02 (medium not present - tray open)",
       "CDB:  00 00 00 00 00 00\ncmd finished"},
      {"drivesim insert 1,0,0 cd-r", "CDB:  00 00 00 00 00 00\ncmd finished", "Sense Code"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(run(c.setup).status, 0) << c.setup;
    ToolRun trace = run("cdrecord-dummy dev=1,0,0 -inq -V");
    EXPECT_EQ(trace.status, 0) << c.setup;
    EXPECT_NE(trace.output.find(c.expected), std::string::npos) << c.setup << "\n" << trace.output;
    EXPECT_EQ(trace.output.find(c.absent), std::string::npos) << c.setup << "\n" << trace.output;
  }
}

TEST_F(DriveSimulatorTest, BurnFromStandardInputGivesAReadableVerifiedDisc) {
  ASSERT_EQ(run("drivesim insert 1,0,0 cd-r").status, 0);
  // With -multi the disc stays open for another session, which the "multi session" line below
  // confirms.
  ToolRun burn = burnTree("src", "-multi");
  ASSERT_EQ(burn.status, 0) << burn.output;
  // Less than a megabyte is written, so the progress line shows 0 of 0 MB.
  for (const char* line :
       {"Blocks total: 359849 Blocks current: 359849 Blocks remaining: ",
        "Starting to write CD/DVD at speed 8.0 in real TAO mode for multi session.",
        "Last chance to quit", "Track 01:    0 of    0 MB written.", "Fixating...",
        "Is not erasable", "Manuf. index: 3"})
    EXPECT_NE(burn.output.find(line), std::string::npos) << line << "\n" << burn.output;
  // isoinfo knows nothing of the simulator, so this checks the image independently of the
  // simulated drive.
  ToolRun listing = run("isoinfo -R -f -i " + image());
  EXPECT_NE(listing.output.find("/Sub Dir/data.bin"), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find("/Read Me.txt"), std::string::npos) << listing.output;
  EXPECT_NE(run("cdrecord-dummy dev=1,0,0 -toc").output.find("track:   1 lba:         0"),
            std::string::npos);

  ToolRun match = run("Assayer-dummy src /dev/scd1");
  EXPECT_EQ(match.status, 0) << match.output;
  EXPECT_EQ(match.output.find("error:"), std::string::npos) << match.output;

  // "other" is as long as "first", so the sizes agree and the verifier has to compare contents.
  // They differ from the first letter, at byte 0, and data.bin is the same in both trees.
  makeTree(root + "/changed", "other");
  ToolRun mismatch = run("Assayer-dummy changed /dev/scd1");
  EXPECT_EQ(mismatch.status, 1) << mismatch.output;
  EXPECT_NE(mismatch.output.find("error: contents differ: /Read Me.txt at byte 0"),
            std::string::npos)
      << mismatch.output;
  EXPECT_NE(mismatch.output.find("verify failed: 1 difference"), std::string::npos)
      << mismatch.output;
}

TEST_F(DriveSimulatorTest, AMisreadingWriterShowsTheVerifierAChangedDiscAndKeepsTheImage) {
  // This second init replaces the drive set made in SetUp.
  ASSERT_EQ(run("drivesim init " + simDir + " --writers 1 --readers 1 --misread first").status, 0);
  ASSERT_EQ(run("drivesim insert 1,0,0 cd-r").status, 0);
  ASSERT_EQ(burnTree("src", "").status, 0);
  ToolRun verdict = run("Assayer-dummy src /dev/scd1");
  EXPECT_EQ(verdict.status, 1) << verdict.output;
  EXPECT_NE(verdict.output.find("error: contents differ: /Read Me.txt at byte 0\n"),
            std::string::npos)
      << verdict.output;
  // The expected "first" is the text SetUp put into Read Me.txt, not the value of --misread.
  // isoinfo reads the image file past the drive, so it sees the bytes as they were burnt.
  EXPECT_EQ(run("isoinfo -R -i " + image() + " -x '/Read Me.txt'").output, "first\n")
      << "the image file holds what was written";
  EXPECT_NE(run("cat " + simDir + "/drives.conf").output.find(" misread=\"first\""),
            std::string::npos);
}

TEST_F(DriveSimulatorTest, FurtherSessionKeepsEarlierData) {
  ASSERT_EQ(run("drivesim insert 1,0,0 cd-r").status, 0);
  ASSERT_EQ(burnTree("src", "-multi").status, 0);
  // The answer is a pair: the start of the last session and the address where the next one may
  // begin.
  std::string info = run("cdrecord-dummy dev=1,0,0 -msinfo").output;
  long last = -1, next = -1;
  ASSERT_EQ(std::sscanf(info.c_str(), "%ld,%ld", &last, &next), 2) << info;
  EXPECT_EQ(last, 0);
  EXPECT_GT(next, 11400) << "a first session is followed by its lead-out and the next lead-in";
  fs::create_directories(root + "/second");
  std::ofstream(root + "/second/New.txt") << "new\n";
  // The pair goes to -C without its final newline, which would otherwise split the shell command.
  // Together with -M it lets the new session take over the directory of the earlier one, so the
  // listing shows both.
  ToolRun second =
      run("mkisofs-sim -quiet -R -J -C " + info.substr(0, info.size() - 1) +
          " -M 1,0,0 -o second.iso second && cdrecord-dummy dev=1,0,0 -multi -v -data second.iso");
  ASSERT_EQ(second.status, 0) << second.output;
  ToolRun listing = run("isoinfo -R -f -i " + image());
  EXPECT_NE(listing.output.find("/New.txt"), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find("/Sub Dir/data.bin"), std::string::npos) << listing.output;
  // The disc now also holds New.txt, so this passes only if the verifier accepts files that are
  // not in the tree.
  EXPECT_EQ(run("Assayer-dummy src 1,0,0").status, 0);
  // The second session began where the first answer said the next could, so that address must now
  // come first in the pair. The comma is compared too, so a longer number with the same first
  // digits does not match.
  EXPECT_EQ(
      run("cdrecord-dummy dev=1,0,0 -msinfo").output.substr(0, std::to_string(next).size() + 1),
      std::to_string(next) + ",");
}

TEST_F(DriveSimulatorTest, DummyWriteLeavesTheMediumBlank) {
  ASSERT_EQ(run("drivesim insert 1,0,0 cd-r").status, 0);
  ToolRun burn = burnTree("src", "-dummy");
  ASSERT_EQ(burn.status, 0) << burn.output;
  EXPECT_NE(burn.output.find("in dummy TAO mode for single session"), std::string::npos);
  // A pair of zeros is the answer for a blank disc, so nothing of the simulated burn was kept.
  EXPECT_EQ(run("cdrecord-dummy dev=1,0,0 -msinfo").output, "0,0\n");
}

// No disc is inserted by hand: with --autoload the first burn already finds a blank one.
TEST_F(DriveSimulatorTest, RobotFeedsAFreshBlankDiscAndKeepsTheWrittenOne) {
  ASSERT_EQ(run("drivesim init " + simDir + " --writers 1 --readers 1 --autoload cd-rw").status, 0);
  ASSERT_EQ(burnTree("src", "").status, 0);
  ASSERT_EQ(run("cdrecord-dummy dev=1,0,0 -eject").status, 0);
  ASSERT_EQ(run("cdrecord-dummy dev=1,0,0 -load").status, 0);
  EXPECT_EQ(run("Assayer-dummy src /dev/scd1").status, 0) << "eject and load keep the written disc";
  // This time no -load follows the eject. The next command then meets a fresh disc, ready and
  // blank, where the eject and load above brought the written one back.
  ASSERT_EQ(run("cdrecord-dummy dev=1,0,0 -eject").status, 0);
  ToolRun trace = run("cdrecord-dummy dev=1,0,0 -inq -V");
  EXPECT_EQ(trace.output.find("Sense Code"), std::string::npos) << trace.output;
  EXPECT_EQ(run("cdrecord-dummy dev=1,0,0 -msinfo").output, "0,0\n");
  EXPECT_NE(run("cdrecord-dummy dev=1,0,0 -atip").output.find("Is erasable"), std::string::npos);
  // The written disc moved into the discs directory, named after its drive and a number, with its
  // contents intact.
  EXPECT_EQ(run("isoinfo -R -f -i " + simDir + "/discs/drive1-1.img").output.find("/Read Me.txt") !=
                std::string::npos,
            true);
}

// The table of contents and the session pair are both checked, since a blanked disc must look like
// a new one to either query.
TEST_F(DriveSimulatorTest, BlankingErasesRewritableDiscsOnly) {
  ASSERT_EQ(run("drivesim insert 1,0,0 cd-rw").status, 0);
  ASSERT_EQ(burnTree("src", "").status, 0);
  ToolRun blank = run("cdrecord-dummy dev=1,0,0 blank=fast gracetime=2 speed=4 -v");
  ASSERT_EQ(blank.status, 0) << blank.output;
  EXPECT_EQ(run("cdrecord-dummy dev=1,0,0 -toc").output.find("track:"), std::string::npos);
  EXPECT_EQ(run("cdrecord-dummy dev=1,0,0 -msinfo").output, "0,0\n");

  // This CD-R is new and empty, so the refusal depends on the kind of medium and not on what was
  // written to it.
  ASSERT_EQ(run("drivesim insert 1,0,0 cd-r").status, 0);
  ToolRun refused = run("cdrecord-dummy dev=1,0,0 blank=all -v");
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(
      refused.output.find("Sense Code: 0x30 Qual 0x05 (cannot write medium - incompatible format)"),
      std::string::npos)
      << refused.output;
}

// With growisofs, -Z starts the medium afresh and -M adds a session, so the order of the steps
// decides which trees the disc holds.
TEST_F(DriveSimulatorTest, DvdPlusRWWritingFormattingAndBlanking) {
  ASSERT_EQ(run("drivesim insert 1,0,0 dvd+rw").status, 0);
  ToolRun format = run("dvd+rw-format-dummy /dev/scd1");
  EXPECT_EQ(format.status, 0) << format.output;
  EXPECT_NE(format.output.find("* formatting 100.0%"), std::string::npos);
  ToolRun write =
      run("cd src && growisofs-dummy -Z /dev/scd1 -use-the-force-luke -R -J -verbose -gui .");
  ASSERT_EQ(write.status, 0) << write.output;
  EXPECT_NE(write.output.find(" extents written"), std::string::npos) << write.output;
  EXPECT_EQ(run("Assayer-dummy src /dev/scd1").status, 0);

  fs::create_directories(root + "/more");
  std::ofstream(root + "/more/More.txt") << "more\n";
  ToolRun append = run("cd more && growisofs-dummy -M /dev/scd1 -R -J .");
  ASSERT_EQ(append.status, 0) << append.output;
  // The command shown starts its -C pair with 0, the start of the session already on the disc,
  // which is how the new directory takes in the old one.
  EXPECT_NE(append.output.find("Executing 'mkisofs -C 0,"), std::string::npos) << append.output;
  EXPECT_EQ(run("Assayer-dummy src /dev/scd1").status, 0) << "the earlier session stays";
  EXPECT_EQ(run("Assayer-dummy more /dev/scd1").status, 0);

  // Writing from /dev/zero fills the medium to its capacity of 4700372992 bytes, or 2295104 blocks
  // of 2048. The file system goes with it, so verifying src must fail afterwards.
  ToolRun zero = run("growisofs-dummy -Z /dev/scd1=/dev/zero -use-the-force-luke");
  ASSERT_EQ(zero.status, 0) << zero.output;
  EXPECT_NE(zero.output.find("/4700372992 (100.0%)"), std::string::npos) << zero.output;
  EXPECT_NE(run("Assayer-dummy src /dev/scd1").status, 0);

  // The same tool turns away a CD, even a blank one.
  ASSERT_EQ(run("drivesim insert 1,0,0 cd-r").status, 0);
  EXPECT_EQ(run("growisofs-dummy -Z /dev/scd1 src").status, 1);
}

TEST_F(DriveSimulatorTest, ImageComparisonFindsChangedBlocks) {
  ASSERT_EQ(run("genisoimage -quiet -R -o a.iso src && cp a.iso b.iso").status, 0);
  EXPECT_EQ(run("Assayer a.iso b.iso").status, 0);
  // Byte 40000 lies in block 19, which spans bytes 38912 to 40959. Without conv=notrunc dd would
  // cut the file off after the two bytes, and the images would differ in length as well.
  ASSERT_EQ(run("printf XX | dd of=b.iso bs=1 seek=40000 conv=notrunc status=none").status, 0);
  ToolRun differ = run("Assayer maxSpeed=4 a.iso b.iso");
  EXPECT_EQ(differ.status, 1);
  EXPECT_NE(differ.output.find("error: block 19 differs"), std::string::npos) << differ.output;
}

// Only a nonzero exit is asked for. The second and third calls each change one argument of the
// first, the policy word and then the leading number.
TEST_F(DriveSimulatorTest, SetSchedulerReportsFailure) {
  EXPECT_NE(run("setScheduler 0 RR 97").status, 0);
  EXPECT_NE(run("setScheduler 1 XX 97").status, 0);
  EXPECT_NE(run("setScheduler 2147483 RR 97").status, 0);
}

}  // namespace
}  // namespace emberd
