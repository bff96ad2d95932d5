// Tests of Process: exit statuses, arguments without a shell, merged or separate errors, progress
// lines, silence time-outs and termination.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "WritingTestSupport.h"
#include "config/Config.h"
#include "support/ThrownMessage.h"
#include "writing/Process.h"

namespace emberd {
namespace {

using test_support::messageOf;

// Runs small real programs through Process and checks what comes back. The usual order is addArg,
// then setStdinFrom or setOutputFile where needed, then start, then reading, and getResult last,
// which drains what is unread, closes the input and reaps the child. The second argument of start
// decides whether errors share the line stream with the output or take it over, leaving the output
// to be read as raw data. The fixture restores the global configuration that the logging tests
// change. This helper reads until nextLine returns null at the end of output.
std::vector<std::string> allLines(Process& process, int timeout = 0) {
  std::vector<std::string> lines;
  while (const char* line = process.nextLine(timeout)) lines.emplace_back(line);
  return lines;
}

// Changes of the global configuration that a test needs, undone afterwards.
class ProcessTest : public ::testing::Test {
 protected:
  // The texts may be null, and a std::string cannot be built from a null pointer, so null is saved
  // as "".
  void SetUp() override {
    savedLevel_ = config.logLevel;
    savedLogDir_ = config.logDir ? config.logDir->cString() : "";
    savedDebug_ = config.debug ? config.debug->cString() : "";
  }
  // Runs even when an ASSERT has left the test early, so a changed log level or trace setting does
  // not reach the next test.
  void TearDown() override {
    config.logLevel = savedLevel_;
    replaceText(config.logDir, savedLogDir_.c_str());
    replaceText(config.debug, savedDebug_.c_str());
  }
  ScratchDirectory scratch;

 private:
  int savedLevel_ = 0;
  std::string savedLogDir_;
  std::string savedDebug_;
};

struct StatusCase {
  const char* program;
  std::vector<const char*> args;
  const char* directory;
  int result;
};

// An exit status is returned as it is, and death by a signal as 1000 plus its number: KILL is 9,
// hence 1009. A program or directory that cannot be used shows up in getResult too; start does not
// throw for it.
TEST_F(ProcessTest, DecodesExitStatuses) {
  const StatusCase cases[] = {
      {"/bin/sh", {"-c", "exit 0"}, nullptr, 0},
      {"/bin/sh", {"-c", "exit 3"}, nullptr, 3},
      {"/bin/sh", {"-c", "exit 255"}, nullptr, 255},
      {"false", {}, nullptr, 1},  // found through PATH
      {"/bin/sh", {"-c", "kill -KILL $$"}, nullptr, 1009},
      {"/bin/sh", {"-c", "kill -TERM $$"}, nullptr, 1015},
      {"/nonexistent/tool", {}, nullptr, Process::kNotExecuted},
      {"no-such-tool-on-the-path", {}, nullptr, Process::kNotExecuted},
      {"/bin/sh", {"-c", "exit 0"}, "/nonexistent/directory", Process::kNoDirectory},
  };
  for (const StatusCase& c : cases) {
    Process process(c.program);
    // addArg takes a printf format, so outside text goes through "%s"; a percent sign in it would
    // otherwise be read as a conversion.
    for (const char* arg : c.args) process.addArg("%s", arg);
    process.start(c.directory, false);
    // A failed start must not leave messages of its own in the tool's output.
    EXPECT_TRUE(allLines(process).empty()) << c.program;
    EXPECT_EQ(process.getResult(), c.result)
        << c.program << " " << (c.args.empty() ? "" : c.args.back());
  }
}

TEST_F(ProcessTest, RunReadsEverythingAndReturnsTheResult) {
  Process process("/bin/sh");
  process.addArg("-c");
  process.addArg("echo one; echo two; exit 4");
  EXPECT_EQ(process.run(), 4);
}

TEST_F(ProcessTest, ResultIsCollectedOnceAndKept) {
  Process process("/bin/sh");
  process.addArg("-c");
  process.addArg("exit 6");
  process.start(nullptr, false);
  EXPECT_EQ(process.getResult(), 6);
  // The pid stays available after the child has been reaped, which the waitpid below relies on.
  pid_t pid = process.pid();
  EXPECT_EQ(process.getResult(), 6);
  // Cleared so that ECHILD can only stem from the waitpid that follows.
  errno = 0;
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);  // already reaped by the first call
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcessTest, UnstartedProcessHasNoResultAndOpensNothing) {
  // dup returns the lowest free descriptor. If the same number comes back after the block, nothing
  // below or at it was left open.
  int probe = dup(0);
  close(probe);
  {
    Process process("/bin/true");
    process.addArg("x");
    EXPECT_EQ(process.getResult(), -1);
    process.terminate();
  }
  int after = dup(0);
  EXPECT_EQ(after, probe);  // no descriptor leaked or left open
  close(after);
}

TEST_F(ProcessTest, DestroyingARunningChildKillsAndReapsIt) {
  pid_t pid;
  {
    Process process("sleep");
    process.addArg("30");
    process.start(nullptr, false);
    pid = process.pid();
  }
  errno = 0;
  // WNOHANG would give 0 for a child still running and the pid for one killed but not reaped; -1
  // with ECHILD shows that the destructor did both.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcessTest, TerminateSendsSigterm) {
  Process process("sleep");
  process.addArg("30");
  process.start(nullptr, false);
  process.terminate();
  // 1000 plus SIGTERM, which is 15.
  EXPECT_EQ(process.getResult(), 1015);
}

TEST_F(ProcessTest, TerminateEndsAToolThatIgnoresSigtermAndItsClosedPipe) {
  // A tool that neither ends on SIGTERM nor on a closed pipe is killed after the grace time
  // (it kept the terminating connection waiting for ever before).
  Process process("/bin/sh");
  process.addArg("-c");
  // The empty trap makes the shell ignore both signals, and a failed echo merely leads to the
  // sleep, so the loop has no way out of its own.
  process.addArg("trap '' TERM PIPE; while :; do echo data || sleep 0.01; done");
  process.start(nullptr, false);
  // A SIGTERM sent before the trap is in place would end the shell at once and give 1015 instead.
  ASSERT_NE(process.nextLine(60), nullptr) << "the traps are set once the loop writes";
  process.terminate();
  EXPECT_EQ(process.getResult(), Process::kSignalBase + SIGKILL);
}

TEST_F(ProcessTest, AcceptsAtMost255ArgumentEntries) {
  Process process("/bin/echo");
  // The program name takes one entry, so 254 arguments fill the 255.
  for (int i = 1; i <= 254; ++i) process.addArg("%d", i);
  EXPECT_EQ(messageOf([&] { process.addArg("one too many"); }, "(no exception)"),
            "Process::addArg: to many args");
  // The refused argument leaves the object usable: it still starts with the 254 accepted ones.
  process.start(nullptr, false);
  std::vector<std::string> lines = allLines(process);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 8), " 253 254");  // the refused one is absent
}

TEST_F(ProcessTest, OneArgumentStaysOneWordWithoutAShell) {
  Process process("/bin/sh");
  process.addArg("-c");
  // addArg's own formatting turns %% into %, so the shell's printf sees '%s\n' and prints the
  // argument count and then the first argument.
  process.addArg("printf '%%s\\n' \"$#\" \"$1\"");
  // After "-c script" the shell takes the next word as $0, so this filler makes the following
  // argument $1.
  process.addArg("sh");
  process.addArg("%s", "a b; echo injected $(id) > x");
  process.start(nullptr, false);
  EXPECT_EQ(allLines(process), (std::vector<std::string>{"1", "a b; echo injected $(id) > x"}));
  EXPECT_EQ(process.getResult(), 0);
}

TEST_F(ProcessTest, ScriptWithoutInterpreterLineRunsInTheShellAsExecvpDoes) {
  // There is no "#!" line, so exec itself refuses the file and the shell has to be given its path.
  // The shell's printf repeats its format for each argument, which puts a bar after $0 and after
  // both words.
  std::string path = scratch.write("plain-script", "printf '%s|' \"$0\" \"$@\"; echo\nexit 7\n");
  chmod(path.c_str(), 0755);
  Process process(path.c_str());
  process.addArg("one word");
  process.addArg("two");
  process.start(nullptr, false);
  EXPECT_EQ(allLines(process), (std::vector<std::string>{path + "|one word|two|"}));
  EXPECT_EQ(process.getResult(), 7);

  // Kept without the execute bit, which not even root can do without; the shell must not step in
  // for this kind of failure.
  std::string notExecutable = scratch.write("not-executable", "exit 0\n");
  Process refused(notExecutable.c_str());
  refused.start(nullptr, false);
  EXPECT_EQ(refused.getResult(), Process::kNotExecuted);
}

TEST_F(ProcessTest, AddWordsSplitsConfiguredOptions) {
  Process process("/bin/sh");
  process.addArg("-c");
  process.addArg("printf '%%s\\n' \"$@\"");
  process.addArg("sh");
  // Leading, trailing and mixed blanks must not produce empty arguments. The script prints one
  // line an argument, so an empty one would appear as an extra blank line.
  process.addWords("  -dao\t-overburn  ");
  process.addWords(nullptr);
  process.addWords("");
  process.start(nullptr, false);
  EXPECT_EQ(allLines(process), (std::vector<std::string>{"-dao", "-overburn"}));
}

TEST_F(ProcessTest, MergedErrorsArriveInterleavedWithOutput) {
  Process process("/bin/sh");
  process.addArg("-c");
  process.addArg("echo out1; echo err1 >&2; echo out2; echo err2 >&2");
  // With false both streams go into one pipe, which keeps the order in which the shell wrote them.
  process.start(nullptr, false);
  EXPECT_EQ(allLines(process), (std::vector<std::string>{"out1", "err1", "out2", "err2"}));
}

TEST_F(ProcessTest, SeparateErrorsLeaveStandardOutputForData) {
  Process process("/bin/sh");
  process.addArg("-c");
  process.addArg("echo message >&2; printf 'DATA'");
  process.start(nullptr, true);
  // Reading the errors to their end first works because "DATA" fits into the output pipe. A tool
  // with more output than the pipe holds would block in its write and never close its error
  // stream.
  EXPECT_EQ(allLines(process), (std::vector<std::string>{"message"}));
  std::string data;
  char buffer[16];
  while (true) {
    process.waitIO();
    ssize_t got = process.readStdout(buffer, sizeof buffer);
    // 0 is the end of the data and a negative value an error; both end the loop.
    if (got <= 0) break;
    data.append(buffer, got);
  }
  EXPECT_EQ(data, "DATA");
  EXPECT_EQ(process.getResult(), 0);
}

TEST_F(ProcessTest, ProgressLinesEndedByCarriageReturnsAreSeparateLines) {
  Process process("/bin/sh");
  process.addArg("-c");
  // Passed through "%s", so here %% survives addArg and is halved by the shell's printf. A return
  // followed by a newline ends one line, not two: no empty line comes before "Fixating...".
  process.addArg("%s",
                 "printf 'Track 01:    1 of   43 MB written (fifo 100%%)\\r"
                 "Track 01:    2 of   43 MB written (fifo  99%%)\\r"
                 "Track 01:   43 of   43 MB written.\\r\\nFixating...\\n'");
  process.start(nullptr, false);
  EXPECT_EQ(allLines(process),
            (std::vector<std::string>{"Track 01:    1 of   43 MB written (fifo 100%)",
                                      "Track 01:    2 of   43 MB written (fifo  99%)",
                                      "Track 01:   43 of   43 MB written.", "Fixating..."}));
}

TEST_F(ProcessTest, SilentToolGivesEndOfOutputAtOnce) {
  Process process("/bin/true");
  process.start(nullptr, false);
  EXPECT_EQ(process.nextLine(0), nullptr);
  EXPECT_FALSE(process.hasLine());
  EXPECT_EQ(process.getResult(), 0);
}

TEST_F(ProcessTest, HasLineTellsWhenALineIsBuffered) {
  Process process("/bin/sh");
  process.addArg("-c");
  // One printf writes both lines. With two separate writes the second could still be under way
  // when hasLine is asked.
  process.addArg("printf 'a\\nb\\n'");
  process.start(nullptr, false);
  ASSERT_STREQ(process.nextLine(0), "a");  // the one read brought both lines in
  EXPECT_TRUE(process.hasLine());
  EXPECT_STREQ(process.nextLine(0), "b");
}

TEST_F(ProcessTest, SilenceLongerThanTheTimeoutThrowsTimeout) {
  Process process("sleep");
  process.addArg("30");
  process.start(nullptr, false);
  EXPECT_EQ(messageOf([&] { process.nextLine(1); }, "(no exception)"), "timeout");
  // The time-out throws but leaves the child running. The result 1015 shows that it was this call
  // that ended it.
  process.terminate();
  EXPECT_EQ(process.getResult(), 1015);
}

TEST_F(ProcessTest, ResultOfAToolWithUnreadOutputDoesNotHang) {
  // Far more than a pipe holds: without draining, the tool would block for ever.
  Process process("/bin/sh");
  process.addArg("-c");
  // The output holds no line end at all, so draining must not wait for a complete line.
  process.addArg("head -c 1000000 /dev/zero | tr '\\0' 'x'; exit 7");
  process.start(nullptr, false);
  EXPECT_EQ(process.getResult(), 7);
}

TEST_F(ProcessTest, ResultClosesTheStandardInput) {
  Process process("cat");
  process.start(nullptr, false);
  EXPECT_EQ(process.getResult(), 0);  // cat sees end of input instead of waiting for ever
}

TEST_F(ProcessTest, WritesToTheStandardInput) {
  Process process("cat");
  process.start(nullptr, false);
  const char text[] = "fed\n";
  process.waitIO();
  // Four bytes, without the terminating zero of the array.
  EXPECT_EQ(process.writeStdin(text, 4), 4);
  // cat ends only at the end of its input; without this, allLines would wait for ever.
  process.closeStdin();
  EXPECT_EQ(allLines(process), (std::vector<std::string>{"fed"}));
}

TEST_F(ProcessTest, ChainsOneProcessIntoAnother) {
  Process producer("/bin/sh");
  producer.addArg("-c");
  producer.addArg("echo progress >&2; printf 'first\\nsecond\\n'");
  // Errors are kept apart so that "progress" does not get into the data passed on.
  producer.start(nullptr, true);
  Process consumer("cat");
  // Needs a started producer, whose output pipe it takes over, and has to come before the
  // consumer's own start.
  consumer.setStdinFrom(producer);
  consumer.start(nullptr, false);
  EXPECT_EQ(allLines(consumer), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(consumer.getResult(), 0);
  EXPECT_EQ(allLines(producer), (std::vector<std::string>{"progress"}));
  EXPECT_EQ(producer.getResult(), 0);
}

TEST_F(ProcessTest, ProducerWhoseConsumerEndedDoesNotBlock) {
  Process producer("yes");  // endless output
  producer.start(nullptr, true);
  Process consumer("head");
  consumer.addArg("-n");
  consumer.addArg("2");
  consumer.setStdinFrom(producer);
  EXPECT_EQ(producer.stdoutFd(), -1);  // moved: the daemon keeps no reading end
  consumer.start(nullptr, false);
  EXPECT_EQ(allLines(consumer), (std::vector<std::string>{"y", "y"}));
  EXPECT_EQ(consumer.getResult(), 0);
  // The signal arrives only when no reading end is left anywhere, so the consumer's start must not
  // keep a copy in this process. A full pipe with a reader left would block "yes" for ever. The
  // tool also needs the default action for SIGPIPE.
  EXPECT_EQ(producer.getResult(), 1000 + SIGPIPE);
}

// Collects the descriptors without FD_CLOEXEC, those that a program started by exec would receive.
std::set<int> inheritableDescriptors() {
  std::set<int> found;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir)) {
    int fd = atoi(entry->d_name);
    // atoi turns "." and ".." into 0, which would pass for descriptor 0. The descriptor of the
    // directory stream itself is left out as well.
    if (entry->d_name[0] == '.' || fd == dirfd(dir)) continue;
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) found.insert(fd);
  }
  closedir(dir);
  return found;
}

TEST_F(ProcessTest, ToolInheritsOnlyItsStandardDescriptors) {
  std::set<int> allowed = inheritableDescriptors();  // what the test runner itself passed on
  allowed.insert({0, 1, 2});
  Process other("sleep");  // another run's pipes are open meanwhile
  other.addArg("30");
  other.start(nullptr, true);
  Process lister("/bin/sh");
  lister.addArg("-c");
  // Only the shell's built-in test: nothing opened while looking.
  lister.addArg(
      "n=0; while [ $n -lt 64 ]; do [ -e /proc/$$/fd/$n ] && echo $n; n=$((n+1)); done; true");
  lister.start(nullptr, false);
  for (const std::string& fd : allLines(lister)) {
    EXPECT_TRUE(allowed.count(std::stoi(fd))) << "inherited descriptor " << fd;
  }
  EXPECT_EQ(lister.getResult(), 0);
}

TEST_F(ProcessTest, OutputFileReceivesEveryLineWhenLoggingIsVerbose) {
  config.logLevel = 9;
  std::string path = scratch.file("anna/20040302140509.003");
  Process process("/bin/sh");
  process.addArg("-c");
  process.addArg("echo one; printf 'two\\rthree\\n'");
  process.setOutputFile(path.c_str());
  process.start(nullptr, false);
  // The lines are not needed here, but reading them to the end must leave the file complete, as it
  // is read while the Process still exists. A carriage return is stored as a newline.
  allLines(process);
  EXPECT_EQ(readFile(path), "one\ntwo\nthree\n");
}

TEST_F(ProcessTest, OutputGoesToTheLogAtOrdinaryLevels) {
  config.logLevel = 5;
  std::string path = scratch.file("anna/run.001");
  Process process("/bin/echo");
  process.addArg("line");
  process.setOutputFile(path.c_str());
  process.start(nullptr, false);
  allLines(process);
  struct stat info;
  EXPECT_NE(stat(path.c_str(), &info), 0);  // the log marker, no file
}

TEST_F(ProcessTest, OutputFileThatCannotBeOpenedIsSkipped) {
  config.logLevel = 9;
  scratch.write("plainfile", "x");
  Process process("/bin/echo");
  process.addArg("line");
  // A path below a regular file cannot be created by any user, so opening fails for root too. The
  // tool still runs and its lines still arrive.
  process.setOutputFile(scratch.file("plainfile/below/run.001").c_str());
  process.start(nullptr, false);
  EXPECT_EQ(allLines(process), (std::vector<std::string>{"line"}));
}

TEST_F(ProcessTest, ChildTraceRecordsTheStepsBeforeExec) {
  // The trace goes to "childs/<pid>" in logDir, so both settings have to be in place before start.
  replaceText(config.debug, "Process::start");
  replaceText(config.logDir, scratch.path().c_str());
  Process process("/bin/true");
  process.start(nullptr, false);
  // Waits for the child; before that its trace could still be incomplete.
  EXPECT_EQ(process.getResult(), 0);
  EXPECT_EQ(readFile(scratch.file("childs/" + std::to_string(process.pid()))), "1\n2\n3\n4\n");

  Process missing("/nonexistent/tool");
  missing.start(nullptr, false);
  EXPECT_EQ(missing.getResult(), Process::kNotExecuted);
  // The fifth step is reached only when exec returns, that is when it has failed; a successful
  // exec replaces the child after step 4.
  EXPECT_EQ(readFile(scratch.file("childs/" + std::to_string(missing.pid()))), "1\n2\n3\n4\n5\n");
}

}  // namespace
}  // namespace emberd
