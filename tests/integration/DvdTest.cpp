// DVD+RW and DVD+R jobs against the real daemon and the drive simulator: file sessions added
// to the medium or started anew after formatting, image sessions, DVD+R, blanking, simulated
// writes, and what the daemon makes of the DVD writing tool's failures. The written medium is
// read back with isoinfo.
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/DaemonFixture.h"
#include "support/DriveSimulator.h"
#include "support/RunProgram.h"
#include "support/TestFiles.h"

namespace emberd {
namespace {

namespace fs = std::filesystem;
using test_support::DaemonTest;
using test_support::ProgramRun;
using test_support::ProtocolClient;
using test_support::readFile;
using test_support::Reply;
using test_support::writeFile;
using Arguments = std::vector<std::string>;

// Runs burn and blank jobs over the daemon's line protocol and judges each from three sides: the
// replies to the client, the tool command lines in the daemon's log, and the simulated disc's
// image and state files. The fixture sets up the drive and puts a disc in before the base SetUp
// runs; each test then opens a client, uploads a file or image and sends the job. Log and disc
// outlive a single job, so a check on the last tool run has to come before the next job. Derived
// fixtures change the configuration or put a script in the place of the writing tool.
constexpr const char* kWriter = "/dev/scd0";

/// Runs `argv` and returns its standard output and error; fails the test on a non-zero exit
/// status.
std::string run(const std::vector<std::string>& argv) {
  ProgramRun result = test_support::runProgram(argv);
  // A non-fatal check, because the ASSERT macros need a function that returns void. After a
  // failure the caller still gets whatever was printed.
  EXPECT_EQ(result.status, 0) << argv.front() << "\n" << result.output;
  return result.output;
}

/// Sends an upload command and exactly `data` after it, and returns the reply.
Reply upload(ProtocolClient& client, const std::string& line, const std::string& data) {
  // Line and data go out back to back without waiting for a reply in between, so the line has to
  // announce exactly data.size() bytes, as "putTrack iso N" does.
  client.sendLine(line);
  client.sendRaw(data);
  return client.readReply();
}

// Used where the rest of a line varies. rfind with position 0 can match at the start only, so the
// prefix is not found in the middle of a line.
bool hasLineStartingWith(const Reply& reply, const std::string& prefix) {
  for (const std::string& line : reply.lines) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

/// One simulated DVD writer (/dev/scd0, no disc robot, trays left alone by the daemon) with a
/// DVD+RW in it.
class DVDTest : public DaemonTest {
 protected:
  // The order matters: the simulated drive must exist before a disc can go into it, and the disc
  // is in place before the base class's SetUp.
  void SetUp() override {
    ProgramRun made = test_support::driveSimulator(
        tree.simDir, {"init", tree.simDir.string(), "--readers", "0", "--writers", "1"});
    ASSERT_EQ(made.status, 0) << made.output;
    insert("dvd+rw");
    DaemonTest::SetUp();
  }

  // With ejectOnDone off the disc stays in the drive after a job, so the tests that run two jobs
  // reach the same disc again without loading it.
  std::vector<std::string> extraConfig() const override {
    return {"ejectOnReservation=off", "ejectOnDone=off", "waitForCD=1"};
  }

  void insert(const std::string& kind) {
    ASSERT_TRUE(test_support::insertDisc(tree.simDir, kWriter, kind));
  }

  fs::path discImage() const { return tree.simDir / "drive0.img"; }
  std::string discState() const { return readFile(tree.simDir / "drive0.state"); }
  /// The full paths of the files on the disc, as isoinfo lists them with Rock Ridge names.
  std::string discFiles() const {
    // Without an image isoinfo would exit with an error and run() would fail the test. The
    // placeholder lets a check for a name fail with a readable text instead.
    if (!fs::exists(discImage())) return "(no image)";
    return run({"isoinfo", "-f", "-R", "-i", discImage().string()});
  }

  /// A logged-in-less client with a fresh session and the job options given.
  ProtocolClient sessionClient(const std::vector<std::string>& setCommands) {
    // newSession comes first, since the options apply to the session it opens. The replies are
    // compared whole, including the blank after "OK".
    ProtocolClient client = connectOk();
    EXPECT_EQ(client.command("newSession").final, "OK ") << logText();
    for (const std::string& command : setCommands) {
      EXPECT_EQ(client.command(command).final, "OK ") << command << "\n" << logText();
    }
    return client;
  }

  /// The argument lists of every logged run of `program` (matched at the end of its path), in
  /// the order of the runs.
  std::vector<Arguments> runsOf(const std::string& program) const {
    // Rebuilds the command lines from the log. A " Process: <path>" line opens a run, and the
    // argument lines directly below it are collected until a line of another form appears.
    std::vector<Arguments> runs;
    std::istringstream log(logText());
    std::string line;
    bool collecting = false;
    while (std::getline(log, line)) {
      size_t at = line.find(" Process: <");
      if (at != std::string::npos) {
        // The marker " Process: <" is 11 characters long, so the path starts at at + 11. Taking 12
        // off the rest also drops the closing ">".
        std::string path = line.substr(at + 11, line.size() - at - 12);
        // The length is tested first because compare() would otherwise be given a start position
        // that has wrapped below zero.
        collecting = path.size() >= program.size() &&
                     path.compare(path.size() - program.size(), program.size(), program) == 0;
        if (collecting) runs.emplace_back();
        continue;
      }
      size_t open = line.find(": <");
      // An argument line ends in ">" and has a label between its level mark and ": <". For
      // example, " L4  1: <-M>" yields "-M". Testing open first also keeps back() away from an
      // empty line, which cannot contain ": <".
      if (collecting && open != std::string::npos && line.back() == '>' &&
          line.find_first_not_of(' ', line.find(" L4 ") + 4) < open) {
        runs.back().push_back(line.substr(open + 3, line.size() - open - 4));
      } else {
        // Another kind of line ends the list, so an unrelated message logged between two arguments
        // would cut the run short.
        collecting = false;
      }
    }
    return runs;
  }
  Arguments lastRunOf(const std::string& program) const {
    std::vector<Arguments> runs = runsOf(program);
    // An empty list stands for a tool that was not run, so comparisons with expected arguments
    // fail normally instead of touching back() of an empty vector.
    return runs.empty() ? Arguments{} : runs.back();
  }
  /// The first `count` arguments of the last run of the DVD writing tool.
  Arguments writeHead(size_t count) const {
    Arguments arguments = lastRunOf("growisofs-dummy");
    // Only shortens: resize() on a shorter list would pad it with empty arguments and hide how few
    // there were.
    if (arguments.size() > count) arguments.resize(count);
    return arguments;
  }
};

TEST_F(DVDTest, FileSessionsAreAddedToTheFileSystemOnTheDVDplusRW) {
  ProtocolClient client = sessionClient({"setMedium DVD+RW"});
  ASSERT_EQ(putFile(client, "first.txt", "first session\n").final, "OK file stored");
  Reply burn = client.command("burnSession");
  ASSERT_EQ(burn.final, "OK cdrecord success") << logText();
  EXPECT_TRUE(burn.has("HINT growisofs started"));
  EXPECT_TRUE(burn.has("HINT percentDone 100"));
  EXPECT_TRUE(hasLineStartingWith(burn, "HINT capacity 4590208 4590208 "));
  // The first session on the fresh disc is expected with "-M" as well. The tests expect "-Z" after
  // setFormat, for an uploaded image and for blanking.
  EXPECT_EQ(writeHead(2), (Arguments{"-M", kWriter}));
  Arguments builder = lastRunOf("growisofs-dummy");
  EXPECT_EQ(builder.back(), ".") << "the image builder's options follow, ending in the session";
  // The Rock Ridge option has to reach the image builder, because discFiles() asks isoinfo for the
  // Rock Ridge names.
  EXPECT_NE(std::find(builder.begin(), builder.end(), "-rational-rock"), builder.end());
  EXPECT_NE(discFiles().find("/first.txt"), std::string::npos) << discFiles();

  // The second session uses the same connection and the same disc; nothing is inserted in between,
  // so both files must end up on one medium.
  ASSERT_EQ(client.command("newSession").final, "OK ");
  ASSERT_EQ(client.command("setMedium DVD+RW").final, "OK ");
  ASSERT_EQ(putFile(client, "second.txt", "second session\n").final, "OK file stored");
  burn = client.command("burnSession");
  ASSERT_EQ(burn.final, "OK cdrecord success") << logText();
  EXPECT_EQ(writeHead(2), (Arguments{"-M", kWriter}));
  EXPECT_TRUE(waitForLog("MB already in use")) << "the added session's offset was read";
  const std::string files = discFiles();
  // A second session that started a new file system would list second.txt alone, so the first file
  // is the real proof of adding.
  EXPECT_NE(files.find("/first.txt"), std::string::npos) << files;
  EXPECT_NE(files.find("/second.txt"), std::string::npos) << files;
}

TEST_F(DVDTest, FormattingStartsANewFileSystem) {
  {
    // The inner scope ends the first client before the second one connects, leaving only its burnt
    // file system behind.
    ProtocolClient client = sessionClient({"setMedium DVD+RW"});
    ASSERT_EQ(putFile(client, "old.txt", "old\n").final, "OK file stored");
    ASSERT_EQ(client.command("burnSession").final, "OK cdrecord success") << logText();
  }
  ProtocolClient client = sessionClient({"setMedium DVD+RW", "setFormat"});
  ASSERT_EQ(putFile(client, "new.txt", "new\n").final, "OK file stored");
  Reply burn = client.command("burnSession");
  ASSERT_EQ(burn.final, "OK cdrecord success") << logText();
  EXPECT_TRUE(burn.has("HINT dvd-format started"));
  // The whole argument list is compared: the formatting tool gets the device and nothing else.
  EXPECT_EQ(lastRunOf("dvd+rw-format-dummy"), Arguments{kWriter});
  EXPECT_EQ(writeHead(2), (Arguments{"-Z", kWriter}));
  const std::string files = discFiles();
  EXPECT_EQ(files.find("/old.txt"), std::string::npos) << files;
  EXPECT_NE(files.find("/new.txt"), std::string::npos) << files;
}

TEST_F(DVDTest, AnImageSessionIsCopiedAsItIs) {
  fs::path content = tree.root / "content";
  writeFile(content / "inside.txt", "from an uploaded image\n");
  fs::path iso = tree.root / "upload.iso";
  run({"genisoimage", "-quiet", "-R", "-o", iso.string(), content.string()});
  const std::string image = readFile(iso);

  ProtocolClient client = sessionClient({"setMedium DVD+RW"});
  // The announced size is the byte count of the ISO file read above; the image follows as raw
  // data.
  ASSERT_EQ(upload(client, "putTrack iso " + std::to_string(image.size()), image).final,
            "OK file stored")
      << logText();
  Reply burn = client.command("burnSession");
  ASSERT_EQ(burn.final, "OK cdrecord success") << logText();
  Arguments arguments = lastRunOf("growisofs-dummy");
  // Fatal on purpose, since the next lines index both arguments.
  ASSERT_EQ(arguments.size(), 2u) << "no image builder options for an image";
  EXPECT_EQ(arguments[0], "-Z");
  // The tool takes device and source as one argument, "/dev/scd0=" followed by the path of the
  // stored image.
  EXPECT_EQ(arguments[1].rfind(std::string(kWriter) + "=", 0), 0u) << arguments[1];
  EXPECT_NE(arguments[1].find(".iso"), std::string::npos) << arguments[1];
  EXPECT_TRUE(burn.has("HINT percentDone 100.000000")) << "the tool's own byte progress";
  EXPECT_NE(discFiles().find("/inside.txt"), std::string::npos) << discFiles();
}

TEST_F(DVDTest, ADVDplusRIsWrittenWithTheDVDTool) {
  // Replaces the DVD+RW that SetUp put into the drive.
  insert("dvd+r");
  ProtocolClient client = sessionClient({"setMedium DVD+R"});
  ASSERT_EQ(putFile(client, "once.txt", "write once\n").final, "OK file stored");
  Reply burn = client.command("burnSession");
  ASSERT_EQ(burn.final, "OK cdrecord success") << logText();
  EXPECT_EQ(writeHead(2), (Arguments{"-M", kWriter}));
  EXPECT_NE(discState().find("medium=dvd+r\n"), std::string::npos) << discState();
  EXPECT_NE(discFiles().find("/once.txt"), std::string::npos) << discFiles();
}

TEST_F(DVDTest, BlankingAllOverwritesTheWholeMediumWithZeros) {
  {
    ProtocolClient client = sessionClient({"setMedium DVD+RW"});
    // Something has to be on the disc first, otherwise the checks for an emptied medium would pass
    // without any blanking.
    ASSERT_EQ(putFile(client, "gone.txt", "soon gone\n").final, "OK file stored");
    ASSERT_EQ(client.command("burnSession").final, "OK cdrecord success") << logText();
  }
  ProtocolClient client = sessionClient({"setMedium DVD+RW"});
  Reply blank = client.command("blank all");
  ASSERT_EQ(blank.final, "OK cdrecord success") << logText();
  EXPECT_TRUE(blank.has("HINT growisofs started"));
  EXPECT_TRUE(blank.has("HINT percentDone 50.000000")) << "byte progress of the zeros";
  // Compared in full: zeros from /dev/zero are the source, joined to the device like an image
  // file.
  EXPECT_EQ(lastRunOf("growisofs-dummy"),
            (Arguments{"-Z", std::string(kWriter) + "=/dev/zero", "-use-the-force-luke"}));
  EXPECT_FALSE(fs::exists(discImage())) << "nothing left of the old file system";
  EXPECT_EQ(discState().find("track="), std::string::npos) << discState();
}

TEST_F(DVDTest, BlankingFastWritesAnEmptyFileSystem) {
  {
    ProtocolClient client = sessionClient({"setMedium DVD+RW"});
    ASSERT_EQ(putFile(client, "gone.txt", "soon gone\n").final, "OK file stored");
    ASSERT_EQ(client.command("burnSession").final, "OK cdrecord success") << logText();
  }
  ProtocolClient client = sessionClient({"setMedium DVD+RW"});
  Reply blank = client.command("blank fast");
  ASSERT_EQ(blank.final, "OK cdrecord success") << logText();
  EXPECT_EQ(lastRunOf("growisofs-dummy"),
            (Arguments{"-Z", kWriter, "/tmp/Emberd/blank", "-use-the-force-luke"}));
  const std::string files = discFiles();
  EXPECT_EQ(files.find("gone.txt"), std::string::npos) << files;
  // Unlike "blank all", the fast mode leaves a readable volume behind, so isoinfo must still find
  // a volume descriptor here.
  const std::string volume = run({"isoinfo", "-d", "-i", discImage().string()});
  EXPECT_NE(volume.find("Volume size is"), std::string::npos) << volume;
}

TEST_F(DVDTest, BlankingAnotherMediumUsesTheCDTool) {
  // The disc in the drive is a CD-RW although the job names DVD+R, and the blanking has to go to
  // cdrecord rather than growisofs.
  insert("cd-rw");
  ProtocolClient client = sessionClient({"setMedium DVD+R"});
  ASSERT_EQ(client.command("blank fast").final, "OK cdrecord success") << logText();
  EXPECT_TRUE(runsOf("growisofs-dummy").empty());
  bool blankedWithCDTool = false;
  // Looks through all runs of the tool instead of the last one, so the result does not depend on
  // other cdrecord calls before or after the blanking.
  for (const Arguments& arguments : runsOf("cdrecord-dummy")) {
    blankedWithCDTool |=
        std::find(arguments.begin(), arguments.end(), "blank=fast") != arguments.end();
  }
  EXPECT_TRUE(blankedWithCDTool) << logText();
}

TEST_F(DVDTest, ASimulatedWriteLeavesTheMediumAlone) {
  ProtocolClient client = sessionClient({"setMedium DVD+RW", "setLaserOff"});
  ASSERT_EQ(putFile(client, "dry.txt", "never written\n").final, "OK file stored");
  ASSERT_EQ(client.command("burnSession").final, "OK cdrecord success") << logText();
  EXPECT_EQ(writeHead(3), (Arguments{"-M", kWriter, "-dry-run"}));
  // The inserted disc was blank, so a single written block would have created the image file.
  EXPECT_FALSE(fs::exists(discImage()));
}

/// Image files in the spool instead of the image on the fly: a DVD file session still has its
/// file system built by the DVD writing tool, which takes no output file.
class DVDWithImageFilesTest : public DVDTest {
 protected:
  std::vector<std::string> extraConfig() const override {
    // Starts from the DVD settings so that the tray and waiting behaviour stays the same, and
    // changes only how images are made.
    std::vector<std::string> lines = DVDTest::extraConfig();
    lines.push_back("imageOnTheFly=off");
    return lines;
  }
};

TEST_F(DVDWithImageFilesTest, TheImageBuilderOptionsNameNoOutputFile) {
  ProtocolClient client = sessionClient({"setMedium DVD+RW"});
  ASSERT_EQ(putFile(client, "file.txt", "built by the DVD tool\n").final, "OK file stored");
  ASSERT_EQ(client.command("burnSession").final, "OK cdrecord success") << logText();
  Arguments arguments = lastRunOf("growisofs-dummy");
  // With "-o" the image builder would write to a file instead of handing its output to the writing
  // tool.
  EXPECT_EQ(std::find(arguments.begin(), arguments.end(), "-o"), arguments.end());
  EXPECT_NE(discFiles().find("/file.txt"), std::string::npos) << discFiles();
}

/// The DVD tools replaced by a script that plays what tool/plan says, one line per run:
/// "ok", "exit N", "kill", "noopen" (the device cannot be opened) or "sense" (a medium
/// error). Each run appends its arguments to tool/runs.
class DVDToolFailureTest : public DVDTest {
 protected:
  // The script has to be in place before DVDTest::SetUp, as the configuration points at it. Each
  // run logs its arguments first and then takes one line off the plan, so a killed run is counted
  // too. "ok" matches no case and falls through to the progress line and status 0; so does an
  // empty plan.
  void SetUp() override {
    fs::create_directories(tool());
    writeFile(
        tool() / "growisofs-dummy",
        "#!/bin/sh\n"
        "dir=$(dirname \"$0\")\n"
        "echo \"$*\" >> \"$dir/runs\"\n"
        "step=$(head -n 1 \"$dir/plan\")\n"
        "sed -i 1d \"$dir/plan\"\n"
        "case \"$step\" in\n"
        "  noopen) echo ':-( unable to open64(\"/dev/scd0\",O_RDONLY): No medium found'; exit 1;;\n"
        "  sense) echo ':-[ SENSE KEY=3h/ASC=0Ch/ACQ=00h]: write error'; exit 1;;\n"
        "  kill) kill -9 $$;;\n"
        "  exit*) exit ${step#exit };;\n"
        "esac\n"
        "echo '  1048576/2097152 (50.0%) @4.0x'\n"
        "exit 0\n");
    fs::permissions(tool() / "growisofs-dummy", fs::perms::owner_all);
    DVDTest::SetUp();
  }
  std::vector<std::string> extraConfig() const override {
    std::vector<std::string> lines = DVDTest::extraConfig();
    // The path is configured without "-dummy", while the script carries that ending, like the tool
    // names in the log.
    lines.push_back("growisofsPath=" + (tool() / "growisofs").string());
    return lines;
  }
  fs::path tool() const { return tree.root / "tool"; }
  void plan(const std::string& steps) { writeFile(tool() / "plan", steps); }
  // Counts over the whole test, since the script only appends. Joining the arguments with "$*"
  // keeps each run on one line.
  int runs() const {
    std::istringstream lines(readFile(tool() / "runs"));
    int count = 0;
    for (std::string line; std::getline(lines, line);) ++count;
    return count;
  }
  // Opens a new client for each job, so one test can burn several times. setMedium goes ahead of
  // the options given.
  Reply burn(const std::vector<std::string>& options) {
    std::vector<std::string> commands{"setMedium DVD+RW"};
    commands.insert(commands.end(), options.begin(), options.end());
    ProtocolClient client = sessionClient(commands);
    EXPECT_EQ(putFile(client, "a.txt", "a\n").final, "OK file stored");
    return client.command("burnSession");
  }
};

// Status 2 counts as a success, while 1, 128 and a killed tool fail the job. The run killed by
// signal 9 is logged as 1009, outside the 0 to 255 of an exit status, so the two cannot be
// confused.
TEST_F(DVDToolFailureTest, ResultsThatMeanTheToolDidNotFinishFailTheJob) {
  struct Case {
    const char* step;
    const char* reply;
    const char* logged;
  };
  const Case cases[] = {
      {"exit 1", "ERR growisofs failed", "result of growisofs = 1"},
      {"exit 2", "OK cdrecord success", "result of growisofs = 2"},
      {"exit 128", "ERR growisofs failed", "result of growisofs = 128"},
      {"kill", "ERR growisofs failed", "result of growisofs = 1009"},
  };
  for (const Case& c : cases) {
    // The plan holds one step per case. If the daemon ran the tool again, the second run would
    // find the plan empty and succeed, so an ERR reply also shows that there was no retry.
    plan(std::string(c.step) + "\n");
    EXPECT_EQ(burn({}).final, c.reply) << c.step << "\n" << logText();
    EXPECT_TRUE(waitForLog(c.logged)) << c.step;
  }
}

TEST_F(DVDToolFailureTest, ADeviceThatCannotBeOpenedIsTriedOnceMore) {
  plan("noopen\nok\n");
  EXPECT_EQ(burn({}).final, "OK cdrecord success") << logText();
  EXPECT_EQ(runs(), 2);
  plan("noopen\nnoopen\nok\n");
  EXPECT_EQ(burn({}).final, "ERR unable to open /dev/scd0") << logText();
  // The count goes on from the first job: two runs there and two here make 4, and the "ok" in the
  // third line of the plan stays unused.
  EXPECT_EQ(runs(), 4) << "only one retry";
}

TEST_F(DVDToolFailureTest, AMediumErrorWithBlankTOCFormatsAndWritesOnceMore) {
  plan("sense\nok\n");
  Reply reply = burn({"setBlankTOC"});
  EXPECT_EQ(reply.final, "OK cdrecord success") << logText();
  EXPECT_TRUE(reply.has("HINT dvd-format started"));
  EXPECT_EQ(runs(), 2);
  plan("sense\n");
  // Without setBlankTOC the tool's own error line becomes the text of the ERR reply. One more run
  // brings the count from 2 to 3.
  EXPECT_EQ(burn({}).final, "ERR :-[ SENSE KEY=3h/ASC=0Ch/ACQ=00h]: write error");
  EXPECT_EQ(runs(), 3) << "no retry without blankTOC";
}

}  // namespace
}  // namespace emberd
