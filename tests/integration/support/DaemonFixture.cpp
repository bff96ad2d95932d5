// The daemon's private tree with its configuration, the start and stop of the daemon process in it,
// and the port helpers.
#include "support/DaemonFixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Runs a daemon inside a private directory tree and gives each test a running one.
// DaemonTest::SetUp() picks a port, writes the configuration and starts a DaemonProcess, which
// forks, executes the binary and polls until a connection succeeds. pid_ and status_ hold the
// child's state: status_ stays -1 until running() has reaped the child, and the waits and stop()
// rely on that. Daemons started in one tree append to the same output file, which the log waits
// and the sanitizer check read. A DaemonProcess keeps a reference to its tree, so the tree must
// outlive it.
extern char** environ;

namespace emberd::test_support {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::string userName() {
  passwd* entry = getpwuid(geteuid());
  // A user ID without a passwd entry, as in some containers, is given as its number.
  return entry != nullptr ? entry->pw_name : std::to_string(geteuid());
}

std::string groupName() {
  group* entry = getgrgid(getegid());
  return entry != nullptr ? entry->gr_name : std::to_string(getegid());
}

/// The environment of the daemon: ours, with PATH, EmberdConfig, pidFile and EMBERD_SIM_DIR
/// replaced.
std::vector<std::string> daemonEnvironment(const DaemonTree& tree) {
  const char* path = getenv("PATH");
  // The build's directory comes first, so its programs are found before installed ones of the same
  // name.
  std::vector<std::string> replaced = {
      std::string("PATH=") + EMBERD_BIN_DIR + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
      "EmberdConfig=" + tree.configFile.string(),
      "pidFile=" + tree.pidFile.string(),
      "EMBERD_SIM_DIR=" + tree.simDir.string(),
  };
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    std::string name = text.substr(0, text.find('='));
    // The inherited entries must go: with two entries of one name, the one a program finds would
    // depend on their order. The whole name is compared, so a variable such as PATHEXT stays.
    if (name != "PATH" && name != "EmberdConfig" && name != "pidFile" && name != "EMBERD_SIM_DIR") {
      environment.push_back(text);
    }
  }
  environment.insert(environment.end(), replaced.begin(), replaced.end());
  return environment;
}

// The pointers lead into the strings of `texts`, which must stay alive and unchanged until
// execve() has read them. The null at the end is how execve() finds the end of the array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Follows the shell's convention: exit(3) gives 3, an end by SIGTERM (15) gives 143. An ended
// child thus never yields a negative number, which leaves -1 free to mean "not ended yet" in
// status_.
int exitStatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The marks are searched for anywhere in the line, because the sanitizers put a process ID or a
// source position in front of them.
bool startsSanitizerReport(const std::string& line) {
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                           "WARNING: ThreadSanitizer", ": runtime error: "}) {
    if (line.find(mark) != std::string::npos) return true;
  }
  return false;
}

// Every sanitizer ends a report with a line "SUMMARY: <Name>Sanitizer: ...".
bool endsSanitizerReport(const std::string& line) {
  return line.rfind("SUMMARY: ", 0) == 0 && line.find("Sanitizer: ") != std::string::npos;
}

}  // namespace

// Each line of the status file is a key and its value: the key is read as a word and the rest of
// the line skipped. For a process that is gone the file does not open, the loop never runs and -1
// is returned.
int threadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string key; status >> key;) {
    if (key == "Threads:") {
      int threads = -1;
      status >> threads;
      return threads;
    }
    status.ignore(1 << 16, '\n');
  }
  return -1;
}

// On 8 cores this is 8 + 64 + 16 = 88. hardware_concurrency() may return 0 when it cannot tell,
// which leaves 80.
int threadsWithoutConnections() {
  return static_cast<int>(std::thread::hardware_concurrency()) + 64 + 16;
}

int threadsSettleTo(pid_t pid, int bound) {
  int threads = threadsOf(pid);
  // No event tells of a thread's end: the count is looked at again for a bounded while.
  for (int tries = 0; threads > bound && tries < 200; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    threads = threadsOf(pid);
  }
  return threads;
}

bool canConnect(int port, const std::string& host) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    close(fd);
    throw std::runtime_error("not an IPv4 address: " + host);
  }
  // The kernel completes the connection from the listen backlog, so success shows a listening
  // socket, not that the daemon has accepted yet. The daemon sees such a probe as a client that
  // leaves without sending anything.
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in `address` is still 0, which lets the kernel choose one; getsockname() then writes
  // the chosen port back into `address`.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

bool portIsFree(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

// ---- DaemonTree ------------------------------------------------------------------------------

DaemonTree::DaemonTree() {
  // mkdtemp() replaces the six X in place, so the string must be writable and afterwards holds the
  // name of the new directory.
  std::string pattern = (fs::temp_directory_path() / "emberd-it-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root = pattern;
  configDir = root / "etc";
  configFile = configDir / "config";
  spoolDir = root / "spool";
  logDir = root / "log";
  homeDir = root / "home";
  exportDir = root / "export";
  simDir = root / "sim";
  pidFile = root / "Emberd.pid";
  output = root / "daemon.out";
  for (const fs::path& dir : {configDir, spoolDir, logDir, homeDir, exportDir, simDir}) {
    fs::create_directories(dir);
    // Set explicitly, so that the mode does not depend on the umask of whoever runs the tests.
    fs::permissions(dir, fs::perms::owner_all);
  }
  // Creates the file empty; fs::permissions() below would throw if it did not exist.
  std::ofstream(configDir / "accounts").flush();
  // Password hashes are for the daemon's user alone, as in every accounts file we write.
  fs::permissions(configDir / "accounts", fs::perms::owner_read | fs::perms::owner_write);
}

DaemonTree::~DaemonTree() {
  // With an error code remove_all() reports failures there instead of throwing, which in a
  // destructor would end the test program.
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

void DaemonTree::writeConfig(int port, const std::vector<std::string>& extraLines) const {
  // Opening truncates the file, so a later call replaces the whole configuration, including the
  // extra lines of an earlier call.
  std::ofstream file(configFile);
  file << "portNo=" << port << "\n"
       << "simulation=on\n"
       << "spoolDir=" << spoolDir.string() << "\n"
       << "logDir=" << logDir.string() << "\n"
       << "homeDir=" << homeDir.string() << "\n"
       << "exportDir=" << exportDir.string() << "\n"
       << "user=" << userName() << "\n"
       << "group=" << groupName() << "\n"
       << "logLevel=4\n"
       << "statusPortNo=0\n"
       << "setSchedulerPath=setScheduler\n"
       << "verifyPath=Assayer\n";
  for (const std::string& line : extraLines) file << line << "\n";
}

// ---- DaemonProcess ---------------------------------------------------------------------------

DaemonProcess::DaemonProcess(const DaemonTree& tree) : tree_(tree) {
  // Remembers how much earlier daemons in this tree have written, so that their sanitizer reports
  // are not counted again for this one. Without an output file the start stays at 0.
  std::error_code noOutputYet;
  std::uintmax_t size = fs::file_size(tree.output, noOutputYet);
  if (!noOutputYet) outputStart_ = size;
}

DaemonProcess::~DaemonProcess() {
  if (pid_ > 0 && status_ < 0) {
    // SIGTERM comes first, because only an orderly end lets the daemon write its leak report;
    // after 5 seconds without an end it is killed.
    if (stop(SIGTERM, 5000) < 0) stop(SIGKILL, 5000);
  }
  // Must follow the end of the process, as LeakSanitizer reports at exit.
  if (pid_ > 0) expectNoSanitizerReport();
}

void DaemonProcess::expectNoSanitizerReport() const {
  std::ifstream file(tree_.output);
  file.seekg(static_cast<std::streamoff>(outputStart_));
  std::string reports;
  bool inReport = false;
  for (std::string line; std::getline(file, line);) {
    inReport = inReport || startsSanitizerReport(line);
    // The line is added before inReport is cleared, so the SUMMARY line belongs to the report. A
    // SUMMARY without a known beginning is kept too, and a report cut off by the end of the file
    // still counts.
    if (inReport || endsSanitizerReport(line)) reports += line + "\n";
    if (endsSanitizerReport(line)) inReport = false;
  }
  if (!reports.empty()) {
    ADD_FAILURE() << "the daemon (pid " << pid_ << ") reported a sanitizer finding:\n" << reports;
  }
}

// All strings, pointer arrays and the output file are prepared before fork(). The child then makes
// only plain system calls, since in a copy of a process with several threads a lock, such as the
// allocator's, may be held forever.
pid_t DaemonProcess::spawn(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {std::string(EMBERD_BIN_DIR) + "/Emberd"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment = daemonEnvironment(tree_);
  std::vector<char*> argvPointers = pointers(argv);
  std::vector<char*> environmentPointers = pointers(environment);
  // O_APPEND keeps the output of earlier daemons in the tree. The copies that dup2() makes on 1
  // and 2 do not inherit O_CLOEXEC, so they survive execve() while outputFd itself does not.
  int outputFd = open(tree_.output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);

  pid_t child = fork();
  if (child == 0) {
    int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);  // only its copy on 0 stays
    dup2(nullFd, 0);
    dup2(outputFd, 1);
    dup2(outputFd, 2);
    chdir(tree_.root.c_str());
    execve(argvPointers[0], argvPointers.data(), environmentPointers.data());
    // Reached only when execve() failed; waitForPort() then reports status 127. _exit() skips the
    // exit handlers and stdio buffers copied from the test program, which exit() would run and
    // flush a second time.
    _exit(127);
  }
  close(outputFd);
  pid_ = child;
  // Forgets the status of an earlier child, so that the object can start a daemon again after
  // stop().
  status_ = -1;
  return child;
}

bool DaemonProcess::start(int port, const std::vector<std::string>& arguments,
                          const std::string& host) {
  // Set before the spawn, so that stop() waits for the port even after a failed start. launch()
  // and runToEnd() do not set it, and without an earlier start() there is no such wait.
  port_ = port;
  if (spawn(arguments) < 0) {
    failure = "fork failed";
    return false;
  }
  return waitForPort(port, host);
}

bool DaemonProcess::waitForPort(int port, const std::string& host) {
  auto deadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMillis);
  while (Clock::now() < deadline) {
    if (canConnect(port, host)) return true;
    // A daemon that ends early, for instance over its configuration, is reported at once instead
    // of after the full time-out; running() has just stored its status.
    if (!running()) {
      failure = "the daemon ended with status " + std::to_string(status_);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling the port
  }
  failure = "the daemon did not listen on port " + std::to_string(port);
  return false;
}

bool DaemonProcess::running() {
  // A child can be reaped only once, and its process ID may be given to another process
  // afterwards. A stored status therefore ends all further calls to waitpid().
  if (pid_ <= 0 || status_ >= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = exitStatusOf(status);
    return false;
  }
  return true;
}

// Looks at the child before the clock, so a time-out of 0 still notices one that has ended.
int DaemonProcess::waitForExit(int timeoutMillis) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
  while (running()) {
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling the child
  }
  return status_;
}

void DaemonProcess::launch(const std::vector<std::string>& arguments) { spawn(arguments); }

int DaemonProcess::runToEnd(const std::vector<std::string>& arguments, int timeoutMillis) {
  spawn(arguments);
  int status = waitForExit(timeoutMillis);
  // The killed daemon's status_ becomes 137, but the caller still gets the -1 that tells of the
  // time-out.
  if (status < 0) stop(SIGKILL, 5000);
  return status;
}

int DaemonProcess::stop(int signal, int timeoutMillis) {
  if (running()) {
    // A child that ended since the check remains a zombie until it is reaped, so the signal cannot
    // reach a stranger with the same process ID.
    kill(pid_, signal);
    if (waitForExit(timeoutMillis) < 0) return -1;
  }
  // This wait has the full time-out again, so the call can take up to twice `timeoutMillis`. It
  // also happens when the daemon had already ended by itself.
  waitForPortRelease(timeoutMillis);
  return status_;
}

// The daemon's listening socket can outlive the daemon: a child that it forked but that has
// not yet executed its tool (which closes the socket on exec) shares it, for instance when
// the daemon is stopped during the tool checks of its start. Until that child executes,
// connections go to its backlog and are reset, and a new daemon cannot bind the port.
void DaemonProcess::waitForPortRelease(int timeoutMillis) const {
  if (port_ <= 0) return;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
  while (!portIsFree(port_) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling the port
  }
}

// ---- DaemonTest ------------------------------------------------------------------------------

void DaemonTest::SetUp() {
  port = freePort();
  // extraConfig() is called here and not in a constructor, where an override in a derived fixture
  // would not be reached yet.
  tree.writeConfig(port, extraConfig());
  daemon = std::make_unique<DaemonProcess>(tree);
  ASSERT_TRUE(daemon->start(port)) << daemon->failure << "\n" << logText();
}

// Ends the daemon while the test is still current and the tree exists, so that a sanitizer report
// is read and counted against this test.
void DaemonTest::TearDown() { daemon.reset(); }

ProtocolClient DaemonTest::connect(Reply* greeting) {
  ProtocolClient client(port);
  Reply reply = client.startProtocol();
  if (greeting != nullptr) *greeting = reply;
  return client;
}

ProtocolClient DaemonTest::connectOk() {
  Reply greeting;
  ProtocolClient client = connect(&greeting);
  // EXPECT rather than ASSERT, as a fatal assertion cannot be used in a function that returns a
  // value; the client is returned even after a mismatch.
  EXPECT_EQ(greeting.final, "OK connected") << logText();
  return client;
}

ProtocolClient DaemonTest::loggedIn() {
  ProtocolClient client = connectOk();
  // An OK without text still ends in its blank, and the comparison includes it.
  EXPECT_EQ(client.command("setProtocol 4").final, "OK ");
  EXPECT_EQ(client.command("login anna secret").final, "OK LOGIN completed") << logText();
  return client;
}

std::string DaemonTest::logText() const {
  std::ifstream file(tree.output);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool DaemonTest::waitForLog(const std::string& text, int timeoutMillis) const {
  return waitForLogCount(text, 1, timeoutMillis);
}

// Counts over the whole file, earlier daemons of the same tree included. After a restart, a line
// that the first daemon also logged needs a count of 2 to show that the second has written it.
bool DaemonTest::waitForLogCount(const std::string& text, int count, int timeoutMillis) const {
  auto occurrences = [&] {
    std::string log = logText();
    int found = 0;
    // Searching on from the next character counts overlapping matches: "aa" is found twice in
    // "aaa".
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
      ++found;
    }
    return found;
  };
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
  while (occurrences() < count) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling the log file
  }
  return true;
}

}  // namespace emberd::test_support
