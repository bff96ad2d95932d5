// BD-R and BD-RE jobs and files of 4 GiB or more against the real daemon and the drive
// simulator: the DVD writing tool's command line for BD media and their defect management,
// the formatting of a BD-RE, and a sparse 5 GiB file burnt to a BD-R, verified, and read back
// by an independent UDF reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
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
using test_support::Reply;
using Arguments = std::vector<std::string>;

constexpr const char* kWriter = "/dev/scd0";
// The LL suffix keeps the shift out of int, which 5 << 30 = 5368709120 would overflow. The value
// is above 4294967295, the largest size a 32-bit field can hold, and it appears again as a literal
// in the listing the large file test expects.
constexpr long long kFiveGiB = 5LL << 30;
constexpr const char* kHead = "first bytes of a large file";
constexpr const char* kTail = "last bytes of a large file";

bool contains(const Arguments& arguments, const std::string& word) {
  return std::find(arguments.begin(), arguments.end(), word) != arguments.end();
}

/// Makes a sparse file of `size` bytes with `kHead` at its start and `kTail` at its end.
void makeSparseFile(const fs::path& path, long long size) {
  // The ASSERT macros return only from this helper, so a calling test goes on after a failure
  // here, with that failure recorded.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  const std::string tail(kTail);
  // The second write sets the file's length. For 5 GiB the 26 bytes of the tail go to offset
  // 5368709094 and end exactly at 5368709120, and the hole between head and tail reads as zeros.
  // `size` must be at least the tail's length, or the offset would be negative. A short write
  // counts as a failure.
  const bool written =
      ::pwrite(fd, kHead, std::strlen(kHead), 0) == static_cast<ssize_t>(std::strlen(kHead)) &&
      ::pwrite(fd, tail.data(), tail.size(), size - static_cast<off_t>(tail.size())) ==
          static_cast<ssize_t>(tail.size());
  ::close(fd);
  // Checked only after the close, because a failing ASSERT returns at once and would leave the
  // descriptor open.
  ASSERT_TRUE(written) << path;
}

// Disk space in use rather than the file's length: st_blocks counts units of 512 bytes, so holes
// add nothing. Gives -1 if stat fails.
long long allocatedBytes(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_blocks) * 512 : -1;
}

/// One simulated BD writer (/dev/scd0, no disc robot, trays left alone by the daemon) with a
/// BD-R in it.
class BluRayTest : public DaemonTest {
 protected:
  // The simulated drive and its disc are made before the base class's set-up runs, so that both
  // are there from its first step.
  void SetUp() override {
    ProgramRun made = test_support::driveSimulator(
        tree.simDir, {"init", tree.simDir.string(), "--readers", "0", "--writers", "1", "--bd"});
    ASSERT_EQ(made.status, 0) << made.output;
    insert("bd-r");
    DaemonTest::SetUp();
  }

  // The session limit of 8000 MB has to stay above the 5 GiB file (5120 MiB) that one test burns.
  std::vector<std::string> extraConfig() const override {
    return {"ejectOnReservation=off", "ejectOnDone=off", "waitForCD=1", "verify=on",
            "maxMBytesPerSession=8000"};
  }

  void insert(const std::string& kind) {
    ASSERT_TRUE(test_support::insertDisc(tree.simDir, kWriter, kind));
  }

  fs::path discImage() const { return tree.simDir / "drive0.img"; }

  // Opens a session and sends the commands in the given order. The checks are EXPECT because
  // ASSERT cannot be used in a function that returns a value, so the client is returned even after
  // a failed command.
  ProtocolClient sessionClient(const std::vector<std::string>& setCommands) {
    ProtocolClient client = connectOk();
    EXPECT_EQ(client.command("newSession").final, "OK ") << logText();
    for (const std::string& command : setCommands) {
      EXPECT_EQ(client.command(command).final, "OK ") << command << "\n" << logText();
    }
    return client;
  }

  /// The arguments of the last logged run of `program` (matched at the end of its path).
  Arguments lastRunOf(const std::string& program) const {
    Arguments arguments;
    std::istringstream log(logText());
    std::string line;
    bool collecting = false;
    while (std::getline(log, line)) {
      size_t at = line.find(" Process: <");
      if (at != std::string::npos) {
        // Skips the 11 characters of " Process: <" and drops the closing ">".
        std::string path = line.substr(at + 11, line.size() - at - 12);
        collecting = path.size() >= program.size() &&
                     path.compare(path.size() - program.size(), program.size(), program) == 0;
        // Each further run of the program starts the list afresh, so the last one wins; runs of
        // other programs leave it as it is. The list stays empty if the program was never run.
        if (collecting) arguments.clear();
        continue;
      }
      // An argument line has some text between its " L4 " mark and ": <", and ends in ">". A line
      // ending in " L4 1: <-Z>" yields "-Z". The first line of another shape ends the collecting,
      // so similar lines further on are not taken for arguments.
      size_t open = line.find(": <");
      if (collecting && open != std::string::npos && line.back() == '>' &&
          line.find_first_not_of(' ', line.find(" L4 ") + 4) < open) {
        arguments.push_back(line.substr(open + 3, line.size() - open - 4));
      } else {
        collecting = false;
      }
    }
    return arguments;
  }
};

TEST_F(BluRayTest, ABDRIsWrittenWithTheDVDToolWithOrWithoutDefectManagement) {
  struct Case {
    std::vector<std::string> options;
    bool spareAreas;
  };
  for (const Case& c :
       {Case{{"setMedium BD-R"}, true}, Case{{"setMedium BD-R", "setDefectManagement off"}, false},
        Case{{"setMedium BD-R", "setDefectManagement on"}, true}}) {
    // A BD-R can be written only once, so each case gets a new disc.
    insert("bd-r");
    ProtocolClient client = sessionClient(c.options);
    ASSERT_EQ(putFile(client, "once.txt", "write once\n").final, "OK file stored");
    Reply burn = client.command("burnSession");
    ASSERT_EQ(burn.final, "OK cdrecord success") << logText();
    EXPECT_TRUE(burn.has("HINT growisofs started"));
    EXPECT_TRUE(burn.has("HINT percentDone 100"));
    // Only the start of the line is compared. 24438784 KB are 25025314816 bytes.
    EXPECT_TRUE(std::any_of(burn.lines.begin(), burn.lines.end(), [](const std::string& line) {
      return line.rfind("HINT capacity 24438784 24438784 ", 0) == 0;
    })) << "a 25 GB disc, in KB";
    const Arguments arguments = lastRunOf("growisofs-dummy");
    // The option must be there exactly when spare areas are turned off; without the command the
    // expectation is the same as for "on".
    EXPECT_EQ(contains(arguments, "-use-the-force-luke=spare:none"), !c.spareAreas)
        << c.options.back();
    EXPECT_NE(test_support::readFile(tree.simDir / "drive0.state").find("track=1 data 0 "),
              std::string::npos);
  }
}

TEST_F(BluRayTest, ABDREIsFormattedWithTheFormattingTool) {
  insert("bd-re");
  ProtocolClient client =
      sessionClient({"setMedium BD-RE", "setFormat", "setDefectManagement off", "setShowMkisofs"});
  ASSERT_EQ(putFile(client, "new.txt", "new\n").final, "OK file stored");
  Reply burn = client.command("burnSession");
  ASSERT_EQ(burn.final, "OK cdrecord success") << logText();
  EXPECT_TRUE(burn.has("HINT dvd-format started"));
  // The whole list is compared, so an additional argument or another order fails too.
  EXPECT_EQ(lastRunOf("dvd+rw-format-dummy"), (Arguments{"-ssa=none", kWriter}));
  EXPECT_TRUE(burn.has("MKISOFS * 25.0GB BD-RE media detected.")) << logText();
}

TEST_F(BluRayTest, BlankingABDREOverwritesItWithZeros) {
  insert("bd-re");
  {
    ProtocolClient client = sessionClient({"setMedium BD-RE"});
    ASSERT_EQ(putFile(client, "gone.txt", "soon gone\n").final, "OK file stored");
    ASSERT_EQ(client.command("burnSession").final, "OK cdrecord success") << logText();
  }
  ProtocolClient client = sessionClient({"setMedium BD-RE"});
  Reply blank = client.command("blank all");
  ASSERT_EQ(blank.final, "OK cdrecord success") << logText();
  // The burn before used the same tool, so this relies on getting the last run, the blanking.
  EXPECT_EQ(lastRunOf("growisofs-dummy"),
            (Arguments{"-Z", std::string(kWriter) + "=/dev/zero", "-use-the-force-luke"}));
  EXPECT_FALSE(fs::exists(discImage())) << "nothing left of the old file system";
}

TEST_F(BluRayTest, SetDefectManagementTakesOnOrOff) {
  ProtocolClient client = connectOk();
  for (const char* line : {"setDefectManagement", "setDefectManagement maybe"}) {
    EXPECT_EQ(client.command(line).final, "ERR setDefectManagement [on | off]") << line;
  }
}

TEST_F(BluRayTest, AFileOfFiveGiBIsBurntToABDAndReadsBackWhole) {
  const fs::path source = tree.exportDir / "large.bin";
  makeSparseFile(source, kFiveGiB);
  ProtocolClient client = sessionClient({"setMedium BD-R", "setVerify"});
  ASSERT_EQ(client.command("linkFile large.bin large.bin").final, "OK file linked");
  ASSERT_EQ(putFile(client, "small.txt", "small\n").final, "OK file stored");
  Reply burn = client.command("burnSession");
  ASSERT_EQ(burn.final, "OK cdrecord success") << logText();
  EXPECT_TRUE(burn.has("HINT verifying")) << "the verifier compared the disc with the upload";
  const Arguments arguments = lastRunOf("growisofs-dummy");
  const auto level = std::find(arguments.begin(), arguments.end(), "-iso-level");
  ASSERT_NE(level, arguments.end()) << logText();
  // Guards the dereference below in case the option is the last argument.
  ASSERT_NE(level + 1, arguments.end());
  EXPECT_EQ(*(level + 1), "3");
  EXPECT_TRUE(contains(arguments, "-udf"));
  // An image with every byte written out would take more than 5 GiB.
  EXPECT_LT(allocatedBytes(discImage()), 1LL << 30) << "the disc's image stays sparse";

  const std::string image = discImage().string();
  ProgramRun listing = test_support::runProgram({"7z", "l", "-tudf", "-slt", image});
  ASSERT_EQ(listing.status, 0) << listing.output;
  EXPECT_NE(listing.output.find("Path = large.bin\nFolder = -\nSize = 5368709120\n"),
            std::string::npos)
      << listing.output;
  // The second "sh" becomes $0, which makes the image $1 and the source $2. The pipeline's status
  // is that of cmp, which fails on any differing byte or length.
  ProgramRun compared = test_support::runProgram(
      {"sh", "-c", "7z e -so -tudf \"$1\" large.bin | cmp - \"$2\"", "sh", image, source.string()});
  EXPECT_EQ(compared.status, 0) << compared.output;
}

TEST_F(BluRayTest, ACDJobWithAFileOfFourGiBIsRefused) {
  const fs::path source = tree.exportDir / "large.bin";
  // 4294967296 bytes, one more than a 32-bit size can express, so this is the smallest size that
  // must be refused.
  makeSparseFile(source, 4LL << 30);
  ProtocolClient client = sessionClient({});
  ASSERT_EQ(client.command("linkFile large.bin large.bin").final, "OK file linked");
  Reply burn = client.command("burnSession");
  EXPECT_EQ(burn.final,
            "ERR a file of 4 GiB or more needs a DVD or BD medium (ISO 9660 level 3 with UDF); a "
            "CD cannot hold it");
  // The refusal has to come before any work on the image starts.
  EXPECT_FALSE(burn.has("HINT making image"));
}

}  // namespace
}  // namespace emberd
