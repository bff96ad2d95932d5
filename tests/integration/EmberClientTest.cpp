// The command-line client against the real daemon and the drive simulator: every subcommand
// end to end, the discs it makes (read back with isoinfo and the simulator's state), its plain
// progress lines, and its exit statuses for refused, failed and cancelled jobs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/DaemonFixture.h"
#include "support/DriveSimulator.h"
#include "support/TestFiles.h"
#include "support/WebClient.h"

namespace emberd {
namespace {

namespace fs = std::filesystem;
using test_support::DaemonTest;
using Clock = std::chrono::steady_clock;

// Runs the ember program as a child process against a daemon with simulated drives, and checks its
// exit status, its printed text and the disc that results. ChildProgram runs a program behind
// pipes and EmberOnATerminal runs ember behind a pseudo-terminal. On the first, EmberTest builds
// ember(), which waits for the end, and startEmber(), which leaves the program running so that a
// test can wait for output and interrupt it. Derived fixtures shape drives and daemon through
// simulatorSet(), extraConfig() and files written before the base SetUp runs. Under these settings
// a job ejects its disc, so tests that use a disc again close the tray first.
constexpr int kSucceeded = 0, kFailed = 1, kUsage = 2, kUnreachable = 3, kRefused = 4,
              kCancelled = 5;

// A file that cannot be opened reads as an empty string. A check on its content then fails by
// comparison, and a state file that is not there simply has no tracks.
std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Creates the parent directories and replaces an existing file. The stream is a temporary, so the
// content is flushed and the file closed before the function returns.
void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The result of finish(). Status -1 also stands for a child that could not be started at all, and
// 127 for a program that could not be executed.
struct ProgramRun {
  int status = -1;  // -1: killed, or did not end in time
  std::string output;
};

/// One program run as a child in a session of its own (no controlling terminal, so ember reads
/// a password from standard input), standard output and error into one pipe that the test
/// reads, standard input fed with `input`. Every wait is bounded; the destructor kills a child
/// that still runs.
class ChildProgram {
 public:
  // The limit of one wait and not of the child's whole life: each waitForOutput() or finish()
  // counts from its own start.
  static constexpr int kTimeoutMillis = 60000;

  // When a pipe cannot be made, the constructor returns with pid_ and out_ still at -1, and
  // finish() then reports status -1 with no output.
  ChildProgram(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment,
               const std::string& input = "") {
    int out[2], in[2];
    // With close-on-exec the child keeps just the copies that dup2 puts on descriptors 0 to 2. If
    // it kept the write end of its own input pipe, it would not see the end of its input.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    // The pointers refer into the strings of argv, which must not change any more. execvp takes
    // the list with a null pointer at its end, and building it before the fork keeps allocation
    // out of this step in the child.
    for (auto& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      for (const auto& [name, value] : environment) {
        // An empty value removes the variable instead of setting it to nothing. This keeps an
        // account in the tester's own environment from reaching ember.
        if (value.empty()) {
          ::unsetenv(name.c_str());
        } else {
          ::setenv(name.c_str(), value.c_str(), 1);
        }
      }
      ::execvp(pointers[0], pointers.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    // The parent has closed its copy of the write end, so read() reports the end of the output
    // once the child, and whatever it started with that output, is gone.
    out_ = out[0];
    if (!input.empty()) {
      // Written in one go before any output is read, so the input has to fit into the pipe's
      // buffer. The tests send one to three short lines. Closing the pipe afterwards gives the
      // child the end of its input.
      [[maybe_unused]] ssize_t written = ::write(in[1], input.data(), input.size());
    }
    ::close(in[1]);
  }

  ~ChildProgram() {
    // ended_ guards against signalling a process id that was already reaped and may belong to
    // another process. After the kill, waitpid leaves no zombie behind.
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  // The object owns a process and a descriptor; a copy would kill and close them a second time.
  // This is also why startEmber() hands out a pointer.
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  /// Reads the output until it holds `text`; false when the output ends or time runs out first.
  bool waitForOutput(const std::string& text, int timeoutMillis = kTimeoutMillis) {
    // The deadline is fixed once, so a program that keeps printing small pieces cannot stretch the
    // wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
    // Searches all output since the start and looks before it reads. A text that has already
    // arrived is found at once, so waiting for the same text a second time does not wait for a new
    // occurrence.
    while (output_.find(text) == std::string::npos) {
      if (!readSome(deadline)) return false;
    }
    return true;
  }

  // Sent to the child's process id alone, as there is no terminal here that could turn a key into
  // the signal.
  void interrupt() const { ::kill(pid_, SIGINT); }

  /// Reads the output to its end and waits for the program's exit status.
  ProgramRun finish(int timeoutMillis = kTimeoutMillis) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
    // The body is empty because readSome() itself appends to output_. The loop ends at the end of
    // the output or at the deadline, and eof_ tells which.
    while (readSome(deadline)) {
    }
    ProgramRun run;
    run.output = output_;
    if (pid_ <= 0) return run;
    // Without the kill, the waitpid below could block forever on a child that is still running.
    if (!eof_) ::kill(pid_, SIGKILL);  // it did not end in time
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ended_ = true;
    // A child killed here or ended by another signal keeps the status -1, so it cannot be taken
    // for one of ember's exit statuses.
    if (eof_ && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
  }

  const std::string& output() const { return output_; }

 private:
  // Appends at most one chunk to output_. False means that no more can be expected within the
  // deadline: the output has ended, time is up, or poll failed.
  bool readSome(Clock::time_point deadline) {
    if (out_ < 0 || eof_) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // poll() takes a negative timeout as "wait forever", so a deadline that has passed must not
    // reach it.
    if (left <= 0) return false;
    pollfd watched{out_, POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    // A read error is treated like the end of the output; either way nothing more will come from
    // the pipe.
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    output_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  // Set when the pipe has reported its end. finish() takes this as the sign that the child ended
  // in time.
  bool eof_ = false;
  // Set once the child has been reaped, after which the destructor must leave its process id
  // alone.
  bool ended_ = false;
  std::string output_;
};

/// The tracks of the disc in a simulated drive, as its state file lists them
/// ("1 data 0 512 1": number, kind, start block, blocks, session).
std::vector<std::string> tracksIn(const std::string& state) {
  std::vector<std::string> tracks;
  std::istringstream lines(state);
  for (std::string line; std::getline(lines, line);) {
    // "track=" has 6 characters, so "track=1 data 0 512 1" gives "1 data 0 512 1". A blank disc
    // gives an empty list.
    if (line.rfind("track=", 0) == 0) tracks.push_back(line.substr(6));
  }
  return tracks;
}

/// A daemon with one reader (drive0) and one writer (drive1) of the drive simulator, a
/// stand-in "mail" that records what it is given, and ember run against it. The tray stays
/// closed at the reservation, so a disc put in before the job is found at once.
class EmberTest : public DaemonTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(simulator(simulatorSet()).status, 0);
    mailDir = tree.root / "mailbin";
    // Writes one argument per line and takes the body from standard input. Both files are
    // overwritten, so they describe the latest mail.
    writeFile(mailDir / "mail",
              "#!/bin/sh\n"
              "dir=$(dirname \"$0\")\n"
              "printf '%s\\n' \"$@\" > \"$dir/args\"\n"
              "cat > \"$dir/body\"\n");
    fs::permissions(mailDir / "mail", fs::perms::owner_all);
    const char* path = getenv("PATH");
    // Copied into a string before setenv, because changing the variable may invalidate the pointer
    // that getenv returned.
    const std::string previous = path != nullptr ? path : "/usr/bin:/bin";
    setenv("PATH", (mailDir.string() + ":" + previous).c_str(), 1);
    DaemonTest::SetUp();
    setenv("PATH", previous.c_str(), 1);
  }

  // Called from SetUp, so a derived fixture can choose other drives by overriding it, without
  // repeating the rest of the setup.
  virtual std::vector<std::string> simulatorSet() const {
    return {"init", tree.simDir.string(), "--writers", "1", "--readers", "1"};
  }

  // Several tests lean on these values: audio support for the audio disc and the status text, and
  // maxCopies=2 for "at most 2 copies per job" and for the refusal of three copies.
  std::vector<std::string> extraConfig() const override {
    return {"waitForCD=1", "ejectOnReservation=off", "mkisofsPath=mkisofs-sim", "audioCDSupport=on",
            "maxCopies=2"};
  }

  /// The environment of an ember run: this test's server, no account unless `more` sets one.
  std::map<std::string, std::string> emberEnvironment(
      const std::map<std::string, std::string>& more = {}) const {
    // The empty account values are not passed on as empty strings; ChildProgram unsets a variable
    // whose value is empty.
    std::map<std::string, std::string> environment = {{"EMBER_HOST", "127.0.0.1"},
                                                      {"EMBER_PORT", std::to_string(port)},
                                                      {"EMBER_USER", ""},
                                                      {"EMBER_PASSWORD", ""}};
    // Assignment overwrites, so a test can replace the port or host as well as add an account.
    for (const auto& [name, value] : more) environment[name] = value;
    return environment;
  }

  // For tests that act while ember runs. Letting go of the returned pointer kills a child that has
  // not finished.
  std::unique_ptr<ChildProgram> startEmber(const std::vector<std::string>& arguments,
                                           const std::map<std::string, std::string>& more = {},
                                           const std::string& input = "") const {
    return std::make_unique<ChildProgram>(std::string(EMBERD_BIN_DIR) + "/ember", arguments,
                                          emberEnvironment(more), input);
  }

  // Blocks until ember has ended or the time limit is over, and is meant for runs that need no
  // signal in between.
  ProgramRun ember(const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& more = {},
                   const std::string& input = "") const {
    return startEmber(arguments, more, input)->finish();
  }

  // The environment variable points the tool at this test's own set of drives.
  ProgramRun simulator(const std::vector<std::string>& arguments) const {
    return ChildProgram(std::string(EMBERD_BIN_DIR) + "/drivesim", arguments,
                        {{"EMBERD_SIM_DIR", tree.simDir.string()}})
        .finish();
  }

  /// Puts a blank disc of `kind` into `drive`, closing the tray.
  void insert(const std::string& kind, const std::string& drive = "drive1") const {
    const ProgramRun run = simulator({"insert", drive, kind});
    ASSERT_EQ(run.status, 0) << run.output;
  }

  /// Closes the writer's tray again after a job ejected the disc.
  void closeTray() const { ASSERT_EQ(simulator({"load", "drive1"}).status, 0); }

  // The simulator names its files after the drive. Without an argument this is the disc in the
  // writer, where burns and copies end up.
  fs::path image(const std::string& drive = "drive1") const {
    return tree.simDir / (drive + ".img");
  }
  std::string state(const std::string& drive = "drive1") const {
    return readFile(tree.simDir / (drive + ".state"));
  }

  /// The paths of a disc image's files with their Rock Ridge names, one a line.
  static std::string discFiles(const fs::path& disc) {
    // The exit status is dropped, but standard error shares the pipe, so a complaint of isoinfo
    // shows up in the text that the test compares.
    return ChildProgram("isoinfo", {"-R", "-f", "-i", disc.string()}, {}).finish().output;
  }
  static std::string discFile(const fs::path& disc, const std::string& path) {
    return ChildProgram("isoinfo", {"-R", "-i", disc.string(), "-x", path}, {}).finish().output;
  }

  /// A local tree to burn: "Holiday Notes" with a file, a subdirectory with a larger file,
  /// and an empty directory.
  fs::path makeTree() const {
    const fs::path top = tree.root / "local" / "Holiday Notes";
    writeFile(top / "day 1.txt", "sunny\n");
    // At 1,500,000 bytes this file exceeds the 1 MB session limit of EmberAccountsOnlyTest; a much
    // smaller one would turn the refusal expected there into an upload.
    writeFile(top / "photos" / "beach.raw", std::string(1500000, 'b'));
    fs::create_directories(top / "photos" / "empty");
    return top;
  }

  fs::path mailDir;
};

// ---- Status ----------------------------------------------------------------------------------

TEST_F(EmberTest, StatusShowsTheGreetingAndTheStatusPage) {
  test_support::installWebroot(tree);
  const ProgramRun run = ember({"status"});
  ASSERT_EQ(run.status, kSucceeded) << run.output;
  // Each text is searched from the start of the output, so the check says nothing about their
  // order.
  for (const char* text :
       {"Server:   Emberd", "Writer:   SIMDRV DVD+RW/CD-RW", "audio CDs", "CD copies",
        "at most 2 copies per job", "Writers:\n  1  SIMDRV DVD+RW/CD-RW 1.00  free",
        "Readers:\n  1  CD-ROM SIM  free", "Connections:", "Spool:    0 MB used of"}) {
    EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
  }
}

TEST_F(EmberTest, AServerThatCannotBeReachedEndsWithStatus3) {
  const std::string closedPort = std::to_string(test_support::freePort());
  // The burn gets a directory that exists, since a path that does not exist ends with kUsage and
  // would hide the connection failure.
  for (const auto& arguments :
       std::vector<std::vector<std::string>>{{"status"}, {"burn", tree.root.string()}}) {
    const ProgramRun run = ember(arguments, {{"EMBER_PORT", closedPort}});
    EXPECT_EQ(run.status, kUnreachable) << arguments[0] << "\n" << run.output;
    EXPECT_NE(run.output.find("cannot connect"), std::string::npos) << run.output;
  }
}

// ---- Data discs ------------------------------------------------------------------------------

TEST_F(EmberTest, BurnsADirectoryTreeWithItsNamesNestingAndContent) {
  const fs::path top = makeTree();
  writeFile(tree.root / "local" / "extra" / "loose.txt", "at the root\n");
  insert("cd-r");
  // The first path names a directory, which appears on the disc under its own name. The second
  // ends in "/.", which stands for the content alone, so loose.txt lands at the root.
  const ProgramRun run = ember({"burn", top.string(), (tree.root / "local/extra/.").string()});
  ASSERT_EQ(run.status, kSucceeded) << run.output << logText();
  // An exact comparison, which also shows that the empty directory was kept and that nothing else
  // got onto the disc.
  EXPECT_EQ(discFiles(image()),
            "/Holiday Notes\n/loose.txt\n/Holiday Notes/day 1.txt\n/Holiday Notes/photos\n"
            "/Holiday Notes/photos/beach.raw\n/Holiday Notes/photos/empty\n");
  EXPECT_EQ(discFile(image(), "/Holiday Notes/day 1.txt"), "sunny\n");
  EXPECT_EQ(discFile(image(), "/Holiday Notes/photos/beach.raw"), std::string(1500000, 'b'));
  EXPECT_NE(state().find("closed=yes"), std::string::npos) << "a single session by default";
}

TEST_F(EmberTest, ManifestPutsTheSumsOfTheFilesAtTheRoot) {
  const fs::path top = makeTree();
  insert("cd-r");
  const ProgramRun run = ember({"burn", "--manifest", top.string()});
  ASSERT_EQ(run.status, kSucceeded) << run.output << logText();
  const std::string manifest = discFile(image(), "/SHA256SUMS");
  std::istringstream lines(manifest);
  std::vector<std::string> listed;
  // A line is a SHA-256 sum of 64 hexadecimal digits, two blanks and the path, so the path starts
  // at 64 + 2 = 66.
  for (std::string line; std::getline(lines, line);) listed.push_back(line.substr(66));
  // Files alone are listed: neither the empty directory nor the manifest itself appears.
  EXPECT_EQ(listed,
            (std::vector<std::string>{"Holiday Notes/day 1.txt", "Holiday Notes/photos/beach.raw"}))
      << manifest;
  EXPECT_NE(manifest.find("  Holiday Notes/day 1.txt\n"), std::string::npos);
  EXPECT_EQ(manifest.substr(0, 64),
            "e80f15a5965af266d42b35609c10e2b5c8fa71040e65bb4c4def6bc9bca27a1c")
      << "the sum of \"sunny\\n\"";
}

TEST_F(EmberTest, PrintsPlainProgressLinesForEveryPhaseWhenNotOnATerminal) {
  const fs::path top = makeTree();
  insert("cd-r");
  const ProgramRun run = ember({"burn", "--verify", top.string()});
  ASSERT_EQ(run.status, kSucceeded) << run.output;
  // Each phase begins a line of its own, in the order of the job.
  size_t at = 0;
  for (const char* line :
       {"\nuploading", "\nwaiting for a medium", "\nmedium detected\n", "\nmaking image\n",
        "\nwriting\n", "\nwriting: 100% (1.0 of 1.0 MB)\n", "\nfixating\n", "\nverifying\n",
        "\ndisc written; verification found no differences\n"}) {
    // Searching from the previous hit is what enforces the order of the phases.
    const size_t found = run.output.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " after " << at << ":\n" << run.output;
    // Moves to the start of the hit and not past it. Neighbouring texts share a newline: the one
    // that ends "\nmedium detected\n" also begins "\nmaking image\n", and skipping it would lose
    // the next match.
    at = found;
  }
  EXPECT_EQ(run.output.find('\r'), std::string::npos) << "no bar drawn in place";
  EXPECT_EQ(run.output.find('\033'), std::string::npos) << "no terminal controls";
  EXPECT_EQ(run.output.find(" of 0.0 MB"), std::string::npos) << run.output;
}

TEST_F(EmberTest, WritesAnImageAsItIsOrAsAFileWithData) {
  const fs::path source = tree.root / "local" / "image source";
  writeFile(source / "inside.txt", "in the image\n");
  // The ending is in capitals, so the test also shows that an image is recognised regardless of
  // case.
  const fs::path iso = tree.root / "local" / "disc.ISO";
  ASSERT_EQ(ChildProgram("genisoimage", {"-quiet", "-R", "-o", iso.string(), source.string()}, {})
                .finish()
                .status,
            0);
  insert("cd-r");
  ProgramRun run = ember({"burn", iso.string()});
  ASSERT_EQ(run.status, kSucceeded) << run.output;
  const std::string written = readFile(image());
  // Compares as many bytes as the ISO file has, so anything the disc image holds beyond that is
  // not judged.
  EXPECT_EQ(written.substr(0, fs::file_size(iso)), readFile(iso));
  EXPECT_EQ(run.output.find("making image"), std::string::npos) << "an image is not rebuilt";

  // The first half has written the disc, so the second half needs a fresh one.
  insert("cd-r");
  run = ember({"burn", "--data", iso.string()});
  ASSERT_EQ(run.status, kSucceeded) << run.output;
  // With --data the same image becomes an ordinary file inside a new file system.
  EXPECT_EQ(discFiles(image()), "/disc.ISO\n");
}

TEST_F(EmberTest, MultiSessionLeavesTheDiscOpenAndASecondBurnAppends) {
  writeFile(tree.root / "first" / "one.txt", "one\n");
  writeFile(tree.root / "second" / "two.txt", "two\n");
  insert("cd-r");
  ProgramRun run = ember({"burn", "--multi-session", (tree.root / "first/.").string()});
  ASSERT_EQ(run.status, kSucceeded) << run.output << logText();
  EXPECT_NE(run.output.find("left open for a further session"), std::string::npos) << run.output;
  // A disc below a megabyte: the writer reports "1 of 0", which is all of it.
  EXPECT_NE(run.output.find("\nwriting: 100% (1.0 of 1.0 MB)\n"), std::string::npos) << run.output;
  // The sole file holds "one" and a newline, 4 bytes, so the small amount is reported in bytes and
  // not as 0.0 MB.
  EXPECT_NE(run.output.find("(4 of 4 bytes)"), std::string::npos) << run.output;
  EXPECT_NE(state().find("closed=no"), std::string::npos) << state();

  closeTray();
  run = ember({"burn", (tree.root / "second/.").string()});
  ASSERT_EQ(run.status, kSucceeded) << run.output << logText();
  // One track for each session. The second burn did not ask for --multi-session, so it also closes
  // the disc.
  EXPECT_EQ(tracksIn(state()).size(), 2u) << state();
  EXPECT_NE(state().find("closed=yes"), std::string::npos) << state();
  // The second session's file system has to include the first one's file, not just its own.
  EXPECT_EQ(discFiles(image()), "/one.txt\n/two.txt\n");
  EXPECT_EQ(discFile(image(), "/one.txt"), "one\n");
}

TEST_F(EmberTest, WritesADVDPlusRW) {
  const fs::path top = makeTree();
  insert("dvd+rw");
  // The medium is named explicitly, whereas the CD tests leave the option out.
  const ProgramRun run = ember({"burn", "--medium", "dvd+rw", top.string()});
  ASSERT_EQ(run.status, kSucceeded) << run.output << logText();
  EXPECT_NE(discFiles(image()).find("/Holiday Notes/photos/beach.raw\n"), std::string::npos);
  EXPECT_EQ(discFile(image(), "/Holiday Notes/day 1.txt"), "sunny\n");
}

class EmberBluRayTest : public EmberTest {
 protected:
  // The same drives as in EmberTest, with "--bd" added for the Blu-ray case.
  std::vector<std::string> simulatorSet() const override {
    return {"init", tree.simDir.string(), "--writers", "1", "--readers", "1", "--bd"};
  }
};

TEST_F(EmberBluRayTest, WritesABDRAndSaysBeforeTheUploadWhoReadsIt) {
  const fs::path top = tree.root / "local" / "bd";
  // The question mark in the name is there to provoke the warning about Windows; the file itself
  // must still be burnt under this name.
  writeFile(top / "what?.txt", "asked\n");
  insert("bd-r");
  const ProgramRun run =
      ember({"burn", "--medium", "bd-r", "--no-defect-management", top.string()});
  ASSERT_EQ(run.status, kSucceeded) << run.output << logText();
  EXPECT_NE(run.output.find("The disc will read on:\n  Linux, macOS and other Unix systems: "
                            "long names, permissions and links (Rock Ridge)\n  Windows: names of "
                            "up to 64 characters (Joliet)\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("ember: warning: bd/what?.txt: Windows does not take \"?\""),
            std::string::npos)
      << run.output;
  // Shows that --no-defect-management reaches the writing tool. The log puts each argument in
  // angle brackets, so this matches the complete argument.
  EXPECT_NE(logText().find("<-use-the-force-luke=spare:none>"), std::string::npos) << logText();
  EXPECT_EQ(discFile(image(), "/bd/what?.txt"), "asked\n");
}

TEST_F(EmberTest, RefusesAFileOfFourGiBOnACDBeforeSendingAByte) {
  const fs::path large = tree.root / "local" / "large.img";
  fs::create_directories(large.parent_path());
  { std::ofstream(large).flush(); }
  // Exactly 4 GiB, the smallest size that must be refused. The suffix makes the shift 64 bits
  // wide, as the result, 4294967296, does not fit into 32 bits.
  fs::resize_file(large, 4ULL << 30);  // sparse
  const ProgramRun run = ember({"burn", large.string(), "--data"});
  EXPECT_EQ(run.status, kRefused) << run.output;
  EXPECT_NE(run.output.find("large.img is 4 GiB or more"), std::string::npos) << run.output;
  // Had ember logged in and begun a job, the daemon's log would contain this command.
  EXPECT_EQ(logText().find("newSession"), std::string::npos) << "no session was opened";
}

TEST_F(EmberTest, SimulationLeavesTheDiscBlank) {
  const fs::path top = makeTree();
  insert("cd-r");
  const ProgramRun run = ember({"burn", "--simulate", top.string()});
  ASSERT_EQ(run.status, kSucceeded) << run.output;
  EXPECT_NE(run.output.find("simulation finished"), std::string::npos) << run.output;
  // The run reports success, yet the state file must not list a single track.
  EXPECT_TRUE(tracksIn(state()).empty()) << state();
}

TEST_F(EmberTest, OfflineExitsOnceAWriterIsReservedAndTheServerFinishes) {
  const fs::path top = makeTree();
  insert("cd-r");
  const ProgramRun run = ember({"burn", "--offline", top.string()});
  ASSERT_EQ(run.status, kSucceeded) << run.output;
  EXPECT_NE(run.output.find("does it on its own"), std::string::npos) << run.output;
  // ember has already exited here while the server still writes. The test waits for the job's
  // success and then for the end of the connection's server, so that the disc is read after the
  // work is done.
  ASSERT_TRUE(waitForLog("cdrecord success", 30000)) << logText();
  ASSERT_TRUE(waitForLog("Server::~Server terminated", 30000));
  EXPECT_NE(discFiles(image()).find("/Holiday Notes/day 1.txt\n"), std::string::npos);
}

// ---- Audio -----------------------------------------------------------------------------------

TEST_F(EmberTest, AudioFilesBecomeTracksInTheOrderGiven) {
  const fs::path dir = tree.root / "audio";
  fs::create_directories(dir);
  // The first element is the program and the rest its arguments. A program that is not installed
  // ends with 127 and so counts as a failure too.
  auto make = [](const std::vector<std::string>& command) {
    const ProgramRun run =
        ChildProgram(command[0], {command.begin() + 1, command.end()}, {}).finish();
    return run.status == 0;
  };
  // The three tracks have different lengths, which is how the test recognises their order on the
  // disc.
  const std::string wav = (dir / "one.wav").string(), longer = (dir / "long.wav").string(),
                    shortWav = (dir / "short.wav").string();
  if (!make(
          {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "1", "sine", "440"}) ||
      !make({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", longer, "synth", "2", "sine",
             "660"}) ||
      !make({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", shortWav, "synth", "0.5", "sine",
             "330"}) ||
      !make({"lame", "--quiet", longer, (dir / "two.mp3").string()}) ||
      !make({"oggenc", "-Q", shortWav, "-o", (dir / "three.ogg").string()})) {
    FAIL() << "sox, lame or oggenc could not make the tracks (scripts/install-deps installs them)";
  }
  insert("cd-r");
  const ProgramRun run =
      ember({"burn", "--audio", wav, (dir / "two.mp3").string(), (dir / "three.ogg").string()});
  ASSERT_EQ(run.status, kSucceeded) << run.output << logText();
  const std::vector<std::string> tracks = tracksIn(state());
  ASSERT_EQ(tracks.size(), 3u) << state();
  // One second of CD audio is 75 sectors; the decoders may add a little to compressed tracks.
  const std::regex audioTrack(R"((\d) audio (\d+) (\d+) 1)");
  std::vector<int> lengths;
  for (const std::string& track : tracks) {
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(track, parts, audioTrack)) << track;
    lengths.push_back(std::stoi(parts[3]));
  }
  // The WAV file lasts 1 second and needs no decoding, so its 75 sectors are exact. The others are
  // 2 x 75 = 150 and 0.5 x 75 = 37.5, rounded up to 38, each with a tolerance of 5.
  EXPECT_EQ(lengths[0], 75);
  EXPECT_NEAR(lengths[1], 150, 5) << "the MP3 second";
  EXPECT_NEAR(lengths[2], 38, 5) << "the Ogg Vorbis file third";
}

// ---- Blanking and copying --------------------------------------------------------------------

TEST_F(EmberTest, BlanksACDRWInEachMode) {
  writeFile(tree.root / "data" / "old.txt", "old\n");
  insert("cd-rw");
  for (const char* mode : {"all", "fast", "session"}) {
    // Closes the tray that the previous round's blanking left open; in the first round insert()
    // has closed it already.
    closeTray();
    ProgramRun burn = ember({"burn", (tree.root / "data").string()});
    ASSERT_EQ(burn.status, kSucceeded) << mode << "\n" << burn.output;
    // Makes sure there is something to remove, as otherwise the check for an empty disc would
    // prove nothing.
    ASSERT_FALSE(tracksIn(state()).empty());
    closeTray();
    const ProgramRun blank = ember({"blank", mode});
    EXPECT_EQ(blank.status, kSucceeded) << mode << "\n" << blank.output;
    EXPECT_NE(blank.output.find("\nblanking\n"), std::string::npos) << blank.output;
    EXPECT_NE(blank.output.find("medium blanked"), std::string::npos) << blank.output;
    EXPECT_TRUE(tracksIn(state()).empty()) << mode << "\n" << state();
  }
}

TEST_F(EmberTest, CopiesTheReadersCD) {
  const fs::path source = tree.root / "master";
  writeFile(source / "master.txt", "from the master\n");
  const fs::path iso = tree.root / "master.iso";
  ASSERT_EQ(ChildProgram("genisoimage", {"-quiet", "-R", "-o", iso.string(), source.string()}, {})
                .finish()
                .status,
            0);
  // The reader, drive0, gets a finished disc with the image as its content, while the writer gets
  // a blank one.
  ASSERT_EQ(simulator({"insert", "drive0", "cd-rom", iso.string()}).status, 0);
  insert("cd-r");
  const ProgramRun run = ember({"copy"});
  ASSERT_EQ(run.status, kSucceeded) << run.output << logText();
  EXPECT_NE(run.output.find("copy written"), std::string::npos);
  // Read from drive1, the default of image(), so this is the copy and not the master in the
  // reader.
  EXPECT_EQ(discFile(image(), "/master.txt"), "from the master\n");
}

// ---- Accounts and stored sessions ------------------------------------------------------------

TEST_F(EmberTest, CreatesAnAccountLogsInWithTheMailedPasswordAndChangesIt) {
  ProgramRun run = ember({"account", "create", "carol", "carol@example.org"});
  ASSERT_EQ(run.status, kSucceeded) << run.output;
  EXPECT_EQ(readFile(mailDir / "args"), "-s\nAshline Account\ncarol@example.org\n");
  std::smatch mailed;
  // Kept in a variable of its own because the match results refer into this string; a temporary
  // would be gone before the password is copied out.
  const std::string body = readFile(mailDir / "body");
  ASSERT_TRUE(std::regex_match(body, mailed, std::regex("User: carol, Password: ([A-Z]{8})\n")))
      << body;
  const std::string password = mailed[1];
  // The name alone decides: a second account with the same name is refused although the address
  // differs.
  EXPECT_EQ(ember({"account", "create", "carol", "other@example.org"}).status, kRefused);

  // Without a terminal the password is read from standard input.
  const fs::path data = tree.root / "kept";
  writeFile(data / "kept.txt", "kept\n");
  insert("cd-r");
  // Naming the session makes the server keep it, which the listing and the second burn below
  // depend on.
  run = ember({"burn", "--user", "carol", "--session", "holiday", data.string()}, {},
              password + "\n");
  ASSERT_EQ(run.status, kSucceeded) << run.output << logText();
  run = ember({"sessions", "--user", "carol"}, {{"EMBER_PASSWORD", password}});
  ASSERT_EQ(run.status, kSucceeded) << run.output;
  EXPECT_NE(run.output.find("holiday  1 files, 1 tracks"), std::string::npos) << run.output;

  // The stored session is written again without uploading; an unknown one is refused and
  // leaves no empty session behind.
  insert("cd-r");
  // No path is given, so the content can come from the stored session alone.
  run = ember({"burn", "--session", "holiday"},
              {{"EMBER_USER", "carol"}, {"EMBER_PASSWORD", password}});
  ASSERT_EQ(run.status, kSucceeded) << run.output << logText();
  EXPECT_EQ(discFile(image(), "/kept/kept.txt"), "kept\n");
  run = ember({"burn", "--session", "nothing"},
              {{"EMBER_USER", "carol"}, {"EMBER_PASSWORD", password}});
  EXPECT_EQ(run.status, kRefused) << run.output;
  // The refused name must not turn up in the listing. A burn that opened the session before
  // checking the name would leave it there.
  run = ember({"sessions"}, {{"EMBER_USER", "carol"}, {"EMBER_PASSWORD", password}});
  EXPECT_EQ(run.output.find("nothing"), std::string::npos) << run.output;

  // Three answers on standard input: the current password, then the new one twice.
  run = ember({"passwd", "--user", "carol"}, {}, password + "\n" + "newword1\n" + "newword1\n");
  ASSERT_EQ(run.status, kSucceeded) << run.output;
  // Checked from both sides: the new password works here, and the old one is refused below.
  EXPECT_EQ(ember({"sessions"}, {{"EMBER_USER", "carol"}, {"EMBER_PASSWORD", "newword1"}}).status,
            kSucceeded);
  run = ember({"sessions"}, {{"EMBER_USER", "carol"}, {"EMBER_PASSWORD", password}});
  EXPECT_EQ(run.status, kRefused) << run.output;
  EXPECT_NE(run.output.find("Invalid password."), std::string::npos) << run.output;
}

// ---- Jobs that cannot fit, and several servers -----------------------------------------------

/// A server that keeps at most 2 MB per session.
class EmberLimitTest : public EmberTest {
 protected:
  // Takes over the settings of EmberTest and adds the limit.
  std::vector<std::string> extraConfig() const override {
    std::vector<std::string> lines = EmberTest::extraConfig();
    lines.push_back("maxMBytesPerSession=2");
    return lines;
  }
};

// A spool directory that does not exist counts as holding none. Plain files are passed over; one
// subdirectory is enough for true.
bool spoolHoldsASession(const fs::path& spool) {
  if (!fs::is_directory(spool)) return false;
  for (const auto& entry : fs::directory_iterator(spool))
    if (entry.is_directory()) return true;
  return false;
}

TEST_F(EmberLimitTest, RefusesMoreThanTheSessionLimitBeforeSendingAByte) {
  test_support::installWebroot(tree);
  // 3 MB against a limit of 2 MB per session, matching the two amounts expected in the message.
  writeFile(tree.root / "big" / "three.bin", std::string(3 * 1024 * 1024, 'x'));
  const ProgramRun run = ember({"burn", (tree.root / "big").string()});
  EXPECT_EQ(run.status, kRefused) << run.output;
  for (const char* text :
       {"it takes 3.0 MB", "the server's limit of 2.0 MB per session", "nothing was uploaded"})
    EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
  EXPECT_EQ(run.output.find("uploading"), std::string::npos) << run.output;
  EXPECT_FALSE(spoolHoldsASession(tree.spoolDir)) << "no session was opened";
}

TEST_F(EmberTest, RefusesMoreThanTheMediumHoldsBeforeSendingAByte) {
  const fs::path big = tree.root / "big" / "image.bin";
  // resize_file needs an existing file, so an empty one is made first, together with its
  // directory.
  writeFile(big, "");
  // 760 MB lies above the 703 MB that the message names for a CD.
  fs::resize_file(big, 760ull * 1024 * 1024);  // sparse: ember refuses it before reading it
  const ProgramRun run = ember({"burn", big.parent_path().string()});
  EXPECT_EQ(run.status, kRefused) << run.output;
  EXPECT_NE(run.output.find("it takes 760 MB, more than a CD holds (703 MB)"), std::string::npos)
      << run.output;
  EXPECT_FALSE(spoolHoldsASession(tree.spoolDir));
}

TEST_F(EmberTest, TellsWhyAJobFailedInASentence) {
  const fs::path top = makeTree();
  insert("cd-r");
  // Puts data on the disc, so that --require-empty has a reason to refuse the second burn.
  ASSERT_EQ(ember({"burn", top.string()}).status, kSucceeded);
  closeTray();
  const ProgramRun run = ember({"burn", "--require-empty", top.string()});
  EXPECT_EQ(run.status, kRefused) << run.output;
  EXPECT_NE(run.output.find("the medium in the writer is not blank"), std::string::npos)
      << run.output;
}

TEST_F(EmberTest, SendsTheJobToTheServerThatAnswersWithAFreeWriter) {
  const fs::path top = makeTree();
  insert("cd-r");
  const std::string unreachable = "127.0.0.1:" + std::to_string(test_support::freePort());
  // EMBER_HOST takes a comma-separated list with ports. The dead address comes first, so simply
  // taking the first entry would fail.
  const ProgramRun run = ember(
      {"burn", top.string()}, {{"EMBER_HOST", unreachable + ",127.0.0.1:" + std::to_string(port)}});
  ASSERT_EQ(run.status, kSucceeded) << run.output;
  EXPECT_NE(run.output.find(unreachable + " left out"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("using 127.0.0.1:" + std::to_string(port) + " (1 free writer"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("disc written"), std::string::npos) << run.output;
}

TEST_F(EmberTest, StatusJsonAndWatchShowTheServersWriters) {
  ProgramRun run = ember({"status", "--json"});
  ASSERT_EQ(run.status, kSucceeded) << run.output;
  // Position 0 means that the output begins with the JSON object, with no greeting or progress
  // line before it.
  EXPECT_EQ(run.output.rfind("{", 0), 0u) << run.output;
  EXPECT_NE(run.output.find("\"writers\""), std::string::npos) << run.output;
  auto watch = startEmber({"watch"});
  EXPECT_TRUE(watch->waitForOutput("Writers:\n  1  ")) << watch->output();
  EXPECT_TRUE(watch->waitForOutput("free\n")) << watch->output();
  // Ending a watch this way counts as success, unlike an interrupted burn, which ends with
  // kCancelled.
  watch->interrupt();
  run = watch->finish();
  EXPECT_EQ(run.status, kSucceeded) << run.output;
  EXPECT_EQ(run.output.find('\033'), std::string::npos) << "plain lines when not on a terminal";
}

// Ctrl-C pressed just after a picture, as a user does, ends the watch every time.
TEST_F(EmberTest, CtrlCRightAfterAPictureEndsTheWatchEveryTime) {
  // Whether the signal hits the moment between drawing and waiting is a matter of timing, so a
  // single round could pass by luck.
  for (int round = 0; round < 20; ++round) {
    auto watch = startEmber({"watch"});
    ASSERT_TRUE(watch->waitForOutput("free\n")) << watch->output();
    watch->interrupt();
    EXPECT_EQ(watch->finish().status, kSucceeded) << "round " << round;
  }
}

// A server that takes the request and never answers: Ctrl-C still ends the watch.
TEST_F(EmberTest, CtrlCEndsTheWatchWhileTheServerKeepsItWaiting) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in the address is still 0, so the system picks a free one; getsockname() below finds
  // out which, and ember is then pointed at it.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  auto watch = startEmber({"watch"}, {{"EMBER_PORT", std::to_string(ntohs(address.sin_port))}});
  const int silent = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(silent, 0);
  std::string request;
  char block[512];
  // Reads up to the blank line that ends an HTTP request header, which may arrive in several
  // pieces. The loop also stops if ember closes the connection.
  for (ssize_t got; request.find("\r\n\r\n") == std::string::npos &&
                    (got = ::recv(silent, block, sizeof block, 0)) > 0;) {
    request.append(block, static_cast<size_t>(got));
  }
  EXPECT_EQ(request.rfind("GET /status.json ", 0), 0u) << request;
  // Sent after the full request has arrived, so ember is then waiting for an answer that will not
  // come.
  watch->interrupt();
  const ProgramRun run = watch->finish();
  EXPECT_EQ(run.status, kSucceeded) << run.output;
  ::close(silent);
  ::close(listener);
}

// ---- Refusals, failures and cancellation -----------------------------------------------------

TEST_F(EmberTest, RefusesWhatTheServerWillNotDo) {
  const fs::path top = makeTree();
  // One more than the maxCopies=2 of this server's configuration.
  ProgramRun run = ember({"burn", "--copies", "3", top.string()});
  EXPECT_EQ(run.status, kRefused) << run.output;
  // A path that does not exist is an error in the command line, so the status is kUsage and not
  // kRefused.
  EXPECT_EQ(ember({"burn", (tree.root / "no such file").string()}).status, kUsage);

  insert("cd-r");
  ASSERT_EQ(ember({"burn", top.string()}).status, kSucceeded);
  closeTray();
  run = ember({"burn", "--require-empty", top.string()});
  EXPECT_EQ(run.status, kRefused) << run.output;
  EXPECT_NE(run.output.find("medium is not empty"), std::string::npos) << run.output;
}

TEST_F(EmberTest, AJobThatGoesWrongOnTheMediumEndsWithStatus1) {
  const fs::path top = makeTree();
  insert("cd-r");
  // The job is accepted and then goes wrong on the disc, which is what sets kFailed apart from
  // kRefused.
  ProgramRun run = ember({"blank", "all"});
  EXPECT_EQ(run.status, kFailed) << "a CD-R cannot be blanked\n" << run.output;

  // A disc too small for the data.
  closeTray();
  // The state is read after the tray was closed, so the text written back keeps the closed tray
  // and changes nothing but the capacity.
  std::string small = std::regex_replace(state(), std::regex("capacity=\\d+"), "capacity=300");
  test_support::replaceFile(tree.simDir / "drive1.state", small);
  run = ember({"burn", top.string()});
  EXPECT_EQ(run.status, kFailed) << run.output;
  EXPECT_NE(run.output.find("the job failed"), std::string::npos) << run.output;
}

TEST_F(EmberTest, CtrlCCancelsAJobRankedBehindAnotherAndOneWaitingForAMedium) {
  writeFile(tree.root / "a" / "a.txt", "a\n");
  writeFile(tree.root / "b" / "b.txt", "b\n");
  // No disc: the first job holds the writer, waiting for a medium; the second queues.
  auto first = startEmber({"burn", (tree.root / "a").string()});
  // The first job has to hold the writer before the second starts, otherwise it would be open
  // which of them queues.
  ASSERT_TRUE(first->waitForOutput("waiting for a medium")) << first->output();
  auto second = startEmber({"burn", (tree.root / "b").string()});
  ASSERT_TRUE(second->waitForOutput("waiting in the queue (1 ahead")) << second->output();

  // The waiting job is cancelled first. Ending the first one earlier would let the second move up
  // to the writer and leave the queue.
  second->interrupt();
  ProgramRun run = second->finish();
  EXPECT_EQ(run.status, kCancelled) << run.output;
  EXPECT_NE(run.output.find("waiting for writer cancelled"), std::string::npos) << run.output;

  first->interrupt();
  run = first->finish();
  EXPECT_EQ(run.status, kCancelled) << run.output;
  EXPECT_NE(run.output.find("reservation cancelled"), std::string::npos) << run.output;
  // Neither job may have written anything.
  EXPECT_TRUE(tracksIn(state()).empty());
}

/// A server with one session slot: a second client waits for it.
class EmberOneSessionSlotTest : public EmberTest {
 protected:
  std::vector<std::string> extraConfig() const override {
    std::vector<std::string> lines = EmberTest::extraConfig();
    // One slot is enough to make the second client wait, since the first keeps its session open
    // while it waits for a disc.
    lines.push_back("maxOpenSessions=1");
    return lines;
  }
};

TEST_F(EmberOneSessionSlotTest, TheWaitForASessionSlotShowsItsPlaceAndCtrlCEndsItWithStatus5) {
  writeFile(tree.root / "a" / "a.txt", "a\n");
  writeFile(tree.root / "b" / "b.txt", "b\n");
  // No disc: the first job holds the only session slot while it waits for a medium.
  auto first = startEmber({"burn", (tree.root / "a").string()});
  ASSERT_TRUE(first->waitForOutput("waiting for a medium")) << first->output();
  auto second = startEmber({"burn", (tree.root / "b").string()});
  // The text stops before the number of seconds waited, because that varies from run to run.
  ASSERT_TRUE(second->waitForOutput("waiting for a session slot (next in the queue, waited "))
      << second->output() << logText();

  second->interrupt();
  ProgramRun run = second->finish();
  EXPECT_EQ(run.status, kCancelled) << run.output;
  EXPECT_NE(run.output.find("stopped waiting for a session slot"), std::string::npos) << run.output;
  // Interrupted while it had no session, so the upload must not have begun.
  EXPECT_EQ(run.output.find("uploading"), std::string::npos) << run.output;

  first->interrupt();
  EXPECT_EQ(first->finish().status, kCancelled);
}

// ---- Cancelling a job that the server writes ---------------------------------------------------

/// The job number that ember printed when the server took the job; 0 when it printed none.
int printedJobId(const std::string& output) {
  std::smatch match;
  // The text "job 12 (ember cancel" gives 12. The first match in the output counts.
  if (!std::regex_search(output, match, std::regex("job ([0-9]+) \\(ember cancel"))) return 0;
  return std::stoi(match[1]);
}

// Makes a burn last long enough to be cancelled, by slowing the writer down and choosing the
// amount of data.
class EmberCancelTest : public EmberTest {
 protected:
  /// A directory of `megabytes` MB to burn. The writer writes 1 MB a second, so a burn of many
  /// megabytes surely still writes when a test cancels it.
  fs::path bigTree(const std::string& name, int megabytes) const {
    const fs::path top = tree.root / name;
    // The shift by 20 multiplies by 1048576, so 20 gives 20971520 bytes. The cast comes first so
    // that the shift is done in size_t and not in int.
    writeFile(top / "big.bin", std::string(static_cast<size_t>(megabytes) << 20, 'x'));
    return top;
  }
  void writeSlowly() const { test_support::setSimulatorRate(tree.simDir, 1); }
};

TEST_F(EmberCancelTest, CtrlCWithoutATerminalCancelsTheJobThatTheServerWrites) {
  insert("cd-r");
  writeSlowly();
  auto burn = startEmber({"burn", bigTree("big", 20).string()});
  // Waits for the line that starts the writing phase, so the signal meets a job in the hands of
  // the server and not one still uploading.
  ASSERT_TRUE(burn->waitForOutput("\nwriting\n")) << burn->output();
  EXPECT_GT(printedJobId(burn->output()), 0) << burn->output();
  burn->interrupt();
  const ProgramRun run = burn->finish();
  EXPECT_EQ(run.status, kCancelled) << run.output;
  // The text ends before the name of whoever cancelled, which the test leaves open.
  EXPECT_NE(run.output.find("cancelled: job cancelled by "), std::string::npos) << run.output;
  EXPECT_NE(state().find("tray=open"), std::string::npos) << "the medium is ejected";
}

TEST_F(EmberCancelTest, CancelNamesTheJobOrTakesTheOnlyOneAndListsSeveral) {
  insert("cd-r");
  writeSlowly();
  auto first = startEmber({"burn", bigTree("first", 20).string()});
  // The first job must be writing before the second starts, so that the second is the one in the
  // queue.
  ASSERT_TRUE(first->waitForOutput("\nwriting\n")) << first->output();
  auto second = startEmber({"burn", bigTree("second", 1).string()});
  ASSERT_TRUE(second->waitForOutput("waiting in the queue")) << second->output();
  const int firstJob = printedJobId(first->output());
  const int secondJob = printedJobId(second->output());
  ASSERT_GT(firstJob, 0) << first->output();
  // Numbers rise in the order in which the server takes the jobs, so the later job has the higher
  // one.
  ASSERT_GT(secondJob, firstJob) << second->output();

  ProgramRun listed = ember({"cancel"});
  // With two candidates and no number given, ember cancels nothing. It lists the jobs and reports
  // a usage error.
  EXPECT_EQ(listed.status, kUsage) << listed.output;
  for (const int job : {firstJob, secondJob}) {
    EXPECT_NE(listed.output.find("  " + std::to_string(job) + "  data, "), std::string::npos)
        << listed.output;
  }
  ProgramRun cancelled = ember({"cancel", std::to_string(secondJob)});
  EXPECT_EQ(cancelled.status, kSucceeded) << cancelled.output;
  EXPECT_NE(cancelled.output.find("job " + std::to_string(secondJob) + " cancelled"),
            std::string::npos)
      << cancelled.output;
  // The ember that started the job learns of the cancellation from outside and ends with the same
  // status as after Ctrl-C.
  ProgramRun run = second->finish();
  EXPECT_EQ(run.status, kCancelled) << run.output;

  cancelled = ember({"cancel"});  // the only one left
  EXPECT_EQ(cancelled.status, kSucceeded) << cancelled.output;
  run = first->finish();
  EXPECT_EQ(run.status, kCancelled) << run.output;

  // By now both jobs are over. The first round names a job that has ended, and the second, with
  // the empty string, gives no number while no job is left. Both are refused by status, whereas a
  // word in place of a number, below, is a usage error.
  for (const std::string& job : {std::to_string(firstJob), std::string()}) {
    std::vector<std::string> arguments{"cancel"};
    if (!job.empty()) arguments.push_back(job);
    const ProgramRun refused = ember(arguments);
    EXPECT_EQ(refused.status, kRefused) << job << ": " << refused.output;
  }
  EXPECT_EQ(ember({"cancel", "x"}).status, kUsage);
}

/// ember on a pseudo-terminal of its own, as a user at a terminal runs it: its output is read
/// from the terminal's other side and keys are typed into it (Ctrl-C as the character the
/// terminal turns into SIGINT). Every wait is bounded; the destructor kills it if it still runs.
class EmberOnATerminal {
 public:
  EmberOnATerminal(const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment) {
    // O_NOCTTY keeps the new terminal from becoming the test program's own controlling terminal.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The other side can be opened only after grantpt and unlockpt. If a step fails, no child is
    // started and pid_ stays at -1.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    // ptsname returns a pointer to a buffer that later calls may overwrite, so the name is copied
    // before the fork.
    const std::string terminal = ::ptsname(master_);
    std::vector<std::string> argv{std::string(EMBERD_BIN_DIR) + "/ember"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (auto& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      const int fd = ::open(terminal.c_str(), O_RDWR);  // becomes the controlling terminal
      ::dup2(fd, 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      for (const auto& [name, value] : environment) {
        // The same rule as in ChildProgram: an empty value unsets the variable.
        if (value.empty()) {
          ::unsetenv(name.c_str());
        } else {
          ::setenv(name.c_str(), value.c_str(), 1);
        }
      }
      ::execv(pointers[0], pointers.data());
      ::_exit(127);
    }
  }
  ~EmberOnATerminal() {
    // After a finish() that ran out of time ended_ is still false, so the kill happens here.
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  // Owns the child and the terminal's descriptor, so it must not be copied.
  EmberOnATerminal(const EmberOnATerminal&) = delete;
  EmberOnATerminal& operator=(const EmberOnATerminal&) = delete;

  /// Reads until the output holds `text` `count` times; false when it ends or time runs out.
  bool waitForOutput(const std::string& text, int count = 1) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ChildProgram::kTimeoutMillis);
    // The output is kept from the start, so a repeated question can be told from the first one
    // only by counting it.
    while (occurrences(text) < count) {
      if (!readSome(deadline)) return false;
    }
    return true;
  }
  void type(const std::string& keys) const {
    // The keys pass through the terminal's input handling, which turns the Ctrl-C character into
    // SIGINT for the program in the foreground.
    [[maybe_unused]] ssize_t written = ::write(master_, keys.data(), keys.size());
  }
  /// Reads the output to its end; the exit status (-1 when it did not end in time).
  int finish() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ChildProgram::kTimeoutMillis);
    while (readSome(deadline)) {
    }
    // Unlike ChildProgram::finish(), this does not kill a child that is late. Returning before
    // waitpid avoids blocking on it.
    if (!eof_) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& output() const { return output_; }

 private:
  int occurrences(const std::string& text) const {
    int found = 0;
    // Goes on behind each hit, so overlapping matches are counted once. The text must not be
    // empty, because the position would then stop advancing.
    for (size_t at = output_.find(text); at != std::string::npos;
         at = output_.find(text, at + text.size()))
      ++found;
    return found;
  }
  // Works like ChildProgram::readSome(), but on the terminal's descriptor, where the end shows up
  // as an error and not as a read of 0 bytes.
  bool readSome(Clock::time_point deadline) {
    if (master_ < 0 || eof_) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // As in ChildProgram, a negative timeout would make poll() wait without limit.
    if (left <= 0) return false;
    pollfd watched{master_, POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) {  // EIO once ember, the terminal's last user, has ended
      eof_ = true;
      return false;
    }
    output_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool eof_ = false;
  bool ended_ = false;
  std::string output_;
};

TEST_F(EmberCancelTest, CtrlCOnATerminalAsksBeforeItCancelsTheJobThatTheServerWrites) {
  insert("cd-r");
  writeSlowly();
  EmberOnATerminal burn({"burn", bigTree("big", 20).string()}, emberEnvironment());
  ASSERT_TRUE(burn.waitForOutput("writing")) << burn.output();
  burn.type("\x03");  // Ctrl-C
  ASSERT_TRUE(burn.waitForOutput("Cancel job ")) << burn.output();
  // A bare Enter takes the default answer, which is to leave the job alone.
  burn.type("\n");  // no: the job goes on
  ASSERT_TRUE(burn.waitForOutput("the job goes on")) << burn.output();
  burn.type("\x03");
  // The first question is still in the output, so the test waits for a second occurrence before it
  // types the answer.
  ASSERT_TRUE(burn.waitForOutput("Cancel job ", 2)) << burn.output();
  burn.type("y\n");
  EXPECT_EQ(burn.finish(), kCancelled) << burn.output();
  EXPECT_NE(burn.output().find("job cancelled by "), std::string::npos) << burn.output();
}

// ---- A disc robot for the copies -------------------------------------------------------------

class EmberRobotTest : public EmberTest {
 protected:
  // The simulator loads blank CD-Rs by itself, which is why the test below does not insert a disc.
  std::vector<std::string> simulatorSet() const override {
    return {"init", tree.simDir.string(), "--writers", "1", "--readers", "1", "--autoload", "cd-r"};
  }
};

TEST_F(EmberRobotTest, TwoCopiesGoOnTwoFreshDiscs) {
  const fs::path top = makeTree();
  const ProgramRun run = ember({"burn", "--copies", "2", top.string()});
  ASSERT_EQ(run.status, kSucceeded) << run.output << logText();
  EXPECT_NE(run.output.find("\nwriting (copy 2 of 2)\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("2 discs written"), std::string::npos) << run.output;
  // The first finished disc has been put aside under "discs" with a number, while the second is
  // still in the drive. Both must hold the data.
  for (const fs::path& disc : {tree.simDir / "discs" / "drive1-1.img", image()}) {
    EXPECT_EQ(discFile(disc, "/Holiday Notes/day 1.txt"), "sunny\n") << disc;
  }
}

// ---- A server for account holders only, with small sessions and no patience ----------------

class EmberAccountsOnlyTest : public EmberTest {
 protected:
  // waitForCD=0: a reserved writer gives up at its first check for a medium, 5 seconds on.
  std::vector<std::string> extraConfig() const override {
    // Replaces the settings of EmberTest instead of adding to them, so audio support, the copy
    // limit and the image builder's path are not set here.
    return {"anonymousUse=off", "maxMBytesPerSession=1", "waitForCD=0", "ejectOnReservation=off"};
  }
  void SetUp() override {
    // The accounts file must be there before the base SetUp brings up the daemon.
    writeFile(tree.configDir / "accounts", "anna:cEF9r22zHbg:anna@example.org\n");
    EmberTest::SetUp();
  }
  std::map<std::string, std::string> anna() const {
    return {{"EMBER_USER", "anna"}, {"EMBER_PASSWORD", "secret"}};
  }
};

TEST_F(EmberAccountsOnlyTest, RefusesAnonymousUseTooBigSessionsAndTimesOutWithoutAMedium) {
  const fs::path top = makeTree();
  // No account is passed, and emberEnvironment() unsets the user name, so this is an anonymous
  // burn.
  ProgramRun run = ember({"burn", top.string()});
  EXPECT_EQ(run.status, kRefused) << run.output;
  EXPECT_NE(run.output.find("does not permit anonymous use"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("uploading"), std::string::npos) << "nothing is uploaded";

  run = ember({"burn", top.string()}, anna());
  EXPECT_EQ(run.status, kRefused) << "1.5 MB in a 1 MB session\n" << run.output;

  writeFile(tree.root / "small" / "s.txt", "small\n");
  // A few bytes fit the limit, so this job gets as far as the writer. No disc was inserted in this
  // test, and the wait ends as a cancelled job.
  run = ember({"burn", (tree.root / "small").string()}, anna());
  EXPECT_EQ(run.status, kCancelled) << run.output;
  EXPECT_NE(run.output.find("no medium was inserted in time"), std::string::npos) << run.output;
}

// ---- The TLS port ----------------------------------------------------------------------------

/// A self-signed certificate for localhost and 127.0.0.1 with its key (mode 0600), made with
/// the openssl command line in `dir`.
void makeCertificate(const fs::path& dir, const std::string& name) {
  // The certificate names both localhost and the loopback address, because clients here connect by
  // address and check it against the certificate.
  fs::create_directories(dir);
  const ProgramRun run =
      ChildProgram(
          "openssl",
          {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
           "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
           (dir / (name + ".key")).string(), "-out", (dir / (name + ".pem")).string()},
          {})
          .finish();
  ASSERT_EQ(run.status, 0) << run.output;
  // Limits the key to its owner; the daemon refuses to start with a key that others may read, as
  // TlsStartTest checks.
  fs::permissions(dir / (name + ".key"), fs::perms::owner_read | fs::perms::owner_write);
}

/// One HTTP/1.0 GET inside TLS on 127.0.0.1:`port`, the server's certificate verified against
/// `ca` for the address. The whole answer, or "" when the handshake failed.
std::string httpsGet(int port, const fs::path& ca, const std::string& uri) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A receive limit of 20 seconds, so that a server which stops answering cannot hang the test.
  timeval limit{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context(SSL_CTX_new(TLS_client_method()),
                                                       SSL_CTX_free);
  // The given file is the trust anchor. For a self-signed certificate this is the certificate
  // itself.
  SSL_CTX_load_verify_locations(context.get(), ca.c_str(), nullptr);
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  std::unique_ptr<SSL, void (*)(SSL*)> session(SSL_new(context.get()), SSL_free);
  // SSL_VERIFY_PEER checks the chain of trust but not whom the certificate was issued to; this
  // line adds the comparison with the address.
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session.get()), "127.0.0.1");
  std::string answer;
  // The steps depend on each other and stop at the first failure, which leaves the answer empty.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      SSL_set_fd(session.get(), fd) == 1 && SSL_connect(session.get()) == 1) {
    const std::string request = "GET " + uri + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    SSL_write(session.get(), request.data(), static_cast<int>(request.size()));
    char chunk[16384];
    // Reads until the server ends the connection, which marks the end of an HTTP/1.0 answer that
    // relies on closing.
    for (int n; (n = SSL_read(session.get(), chunk, sizeof chunk)) > 0;) answer.append(chunk, n);
  }
  // The session is freed while its socket is still open. It does not own the descriptor, so the
  // socket is closed separately.
  session.reset();
  close(fd);
  return answer;
}

/// The daemon with its TLS port on as well, serving a certificate the test made.
class EmberTlsTest : public EmberTest {
 protected:
  // Certificate and port have to exist before EmberTest::SetUp, because extraConfig() puts both
  // into the daemon's settings.
  void SetUp() override {
    certificates = tree.root / "certificates";
    makeCertificate(certificates, "server");
    tlsPort = test_support::freePort();
    EmberTest::SetUp();
  }

  std::vector<std::string> extraConfig() const override {
    std::vector<std::string> lines = EmberTest::extraConfig();
    lines.push_back("tlsPortNo=" + std::to_string(tlsPort));
    lines.push_back("tlsCertificate=" + (certificates / "server.pem").string());
    lines.push_back("tlsKey=" + (certificates / "server.key").string());
    return lines;
  }

  /// ember's arguments for the TLS port, trusting `ca` (the server's own certificate).
  std::vector<std::string> overTls(std::vector<std::string> arguments,
                                   const std::string& ca = "server.pem") const {
    // The port option has to win over EMBER_PORT, which emberEnvironment() sets to the plain port.
    for (const std::string& option :
         {std::string("--tls"), std::string("--ca"), (certificates / ca).string(),
          std::string("--port"), std::to_string(tlsPort)}) {
      arguments.push_back(option);
    }
    return arguments;
  }

  // Holds name.pem and name.key for each certificate that a test makes.
  fs::path certificates;
  int tlsPort = 0;
};

TEST_F(EmberTlsTest, BurnsThroughTheTlsPort) {
  const fs::path top = makeTree();
  insert("cd-r");
  const ProgramRun run = ember(overTls({"burn", top.string()}));
  ASSERT_EQ(run.status, kSucceeded) << run.output << logText();
  // A TLS record carries at most 16384 bytes, so 1,500,000 bytes need at least 92 of them. An
  // exact match shows that none was lost or mixed up.
  EXPECT_EQ(discFile(image(), "/Holiday Notes/photos/beach.raw"), std::string(1500000, 'b'));
}

TEST_F(EmberTlsTest, ServesTheStatusPageOverHttps) {
  test_support::installWebroot(tree);
  const std::string answer = httpsGet(tlsPort, certificates / "server.pem", "/status.html");
  ASSERT_EQ(answer.rfind("HTTP/1.0 200", 0), 0u) << answer.substr(0, 200) << logText();
  EXPECT_NE(answer.find("SIMDRV DVD+RW/CD-RW"), std::string::npos);
  // The command-line client is tried on the same port, next to the plain HTTPS request.
  EXPECT_EQ(ember(overTls({"status"})).status, kSucceeded);
}

TEST_F(EmberTlsTest, RefusesAServerWhoseCertificateItDoesNotTrust) {
  // Made for the same names as the server's certificate, so trust is the one thing that differs.
  makeCertificate(certificates, "other");
  ProgramRun run = ember(overTls({"status"}, "other.pem"));
  EXPECT_EQ(run.status, kUnreachable) << run.output;
  EXPECT_NE(run.output.find("certificate is not trusted"), std::string::npos) << run.output;
  // The system's store does not know a self-signed certificate either.
  std::vector<std::string> withoutCa = {"status", "--tls", "--port", std::to_string(tlsPort)};
  run = ember(withoutCa);
  // A failed check of the certificate ends with the same status as a server that cannot be
  // reached.
  EXPECT_EQ(run.status, kUnreachable) << run.output;
  EXPECT_TRUE(waitForLog("Exception: TLS handshake failed"));
}

TEST_F(EmberTlsTest, APlainClientOnTheTlsPortIsClosedAndTheDaemonServesOn) {
  test_support::ProtocolClient speaking(tlsPort);
  // Plain text is not a TLS handshake, so the port has to drop the connection instead of answering
  // it.
  speaking.sendRaw("KLNX\r\n");
  EXPECT_TRUE(speaking.closedByServer());
  EXPECT_TRUE(waitForLog("Exception: TLS handshake failed"));
  // A silent one is closed once the handshake time is up.
  test_support::ProtocolClient silent(tlsPort);
  // The client sends nothing. The 15000 milliseconds leave room for the server's own handshake
  // limit to run out first.
  EXPECT_TRUE(silent.closedByServer(15000));
  EXPECT_TRUE(waitForLog("Exception: TLS handshake timed out"));
  // After both broken handshakes the plain port and, below, the TLS port must still answer.
  EXPECT_TRUE(connectOk().command("noop").ok());
  EXPECT_EQ(ember(overTls({"status"})).status, kSucceeded);
}

// Clients in the middle of their handshake (here: not begun) wait in the TLS port's loop, not
// each in a thread, and the port serves on meanwhile.
TEST_F(EmberTlsTest, PendingHandshakesHoldNoThreads) {
  // The vector keeps all connections open until the test ends, so they are still pending when the
  // last check connects.
  std::vector<test_support::ProtocolClient> pending;
  for (int i = 0; i < 300; ++i) pending.emplace_back(tlsPort);
  // The bound does not depend on the 300 connections, so a thread for each of them would exceed
  // it.
  const int bound = test_support::threadsWithoutConnections();
  EXPECT_LE(test_support::threadsSettleTo(daemon->pid(), bound), bound);
  EXPECT_EQ(ember(overTls({"status"})).status, kSucceeded);
}

TEST_F(EmberTlsTest, TheWebServerDoesNotHandOutTheKeyPutIntoTheWebRoot) {
  fs::create_symlink(certificates / "server.key", tree.configDir / "server.key");
  fs::copy_file(certificates / "server.pem", tree.configDir / "server.pem");
  EXPECT_EQ(test_support::httpGet(port, "/server.key").status, 404);
  // The certificate in the same directory is served. This shows that the 404 for the key is a
  // refusal and not a wrong path.
  EXPECT_EQ(test_support::httpGet(port, "/server.pem").status, 200);
}

TEST_F(EmberTlsTest, TheTlsKeyNeverReachesTheLog) {
  const std::string key = readFile(certificates / "server.key");
  // Skips the first line, which is the same in every PEM key, and takes 40 characters that belong
  // to this key alone.
  const std::string body = key.substr(key.find('\n') + 1, 40);
  EXPECT_EQ(ember(overTls({"status"})).status, kSucceeded);
  EXPECT_EQ(logText().find(body), std::string::npos);
}

// Starts a daemon for each case, without the fixture, because it is meant to exit with status 1
// instead of serving. The cases are a key that others may read, no key line at all, and a path
// that leads nowhere.
TEST(TlsStartTest, TheDaemonRefusesToStartWithoutAUsableCertificateAndKey) {
  struct Case {
    const char* keyLine;  // "KEY" stands for the key's path
    fs::perms keyMode;
    const char* message;
  };
  const Case cases[] = {
      {"tlsKey=KEY", fs::perms::owner_read | fs::perms::others_read,
       "may be read or written by every user"},
      {"", fs::perms::owner_read, "needs tlsCertificate and tlsKey"},
      {"tlsKey=KEY.missing", fs::perms::owner_read, "No such file or directory"},
  };
  for (const Case& test : cases) {
    test_support::DaemonTree tree;
    const fs::path dir = tree.root / "certificates";
    makeCertificate(dir, "server");
    const std::string keyPath = (dir / "server.key").string();
    // Replaces the mode that makeCertificate() gave the key. Each case keeps the owner's read
    // permission, which the test needs to read the key below.
    fs::permissions(dir / "server.key", test.keyMode);
    std::string keyLine = test.keyLine;
    // The search respects case, so it skips the "Key" in "tlsKey" and finds the placeholder.
    // "tlsKey=KEY.missing" becomes the real path with ".missing" behind it, and the empty line
    // stays as it is.
    if (const auto at = keyLine.find("KEY"); at != std::string::npos) {
      keyLine.replace(at, 3, keyPath);
    }
    tree.writeConfig(test_support::freePort(),
                     {"tlsPortNo=" + std::to_string(test_support::freePort()),
                      "tlsCertificate=" + (dir / "server.pem").string(), keyLine});
    test_support::DaemonProcess daemon(tree);
    EXPECT_EQ(daemon.runToEnd({"--fg", "--stdout"}), 1) << test.message;
    const std::string output = readFile(tree.output);
    EXPECT_NE(output.find(test.message), std::string::npos) << output;
    const std::string key = readFile(dir / "server.key");
    // The refusal may name the key's path, but no part of its content may be printed.
    EXPECT_EQ(output.find(key.substr(key.find('\n') + 1, 40)), std::string::npos);
  }
}

}  // namespace
}  // namespace emberd
