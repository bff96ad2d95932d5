// Fuzzes the command protocol as a client speaks it: the input is everything a client sends
// on a connection, command lines of every word (the dictionary holds the words of the
// CommandTable) with the upload data that follows putFile, putFileContinue and putTrack, and
// the handler greets, runs its command loop over it to the end of input and is destroyed, as
// a connection thread does. The spool, the home directories, the accounts file (one account
// "anna" with the password "secret") and the log live in the run's scratch directory; no
// writer or reader is configured and every tool (the mail program too) is a stand-in that
// fails, so a burn command ends with its refusal instead of waiting for a drive.
//
// The login throttle makes a client that fails to log in wait up to seconds; a fuzzer is such
// a client all the time, so sleeps return at once here (nanosleep below), while every wait for
// a descriptor or a process stays real.

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "FuzzSupport.h"
#include "StandInTool.h"
#include "config/Config.h"
#include "daemon/DVDplusRW.h"
#include "daemon/PasswordHash.h"
#include "daemon/Services.h"
#include "foundation/FilePath.h"

extern "C" int nanosleep(const struct timespec*, struct timespec* remaining) {
  if (remaining != nullptr) *remaining = timespec{};
  return 0;
}

namespace emberd {
namespace {

void setUp() {
  static const bool done = [] {
    const std::string& scratch = fuzz::scratchDirectory();
    static const fuzz::StandInTool failing("failing-tool");
    failing.answer(nullptr, 0, 1);
    for (ConfigKey key :
         {key::cdrecordPath, key::mkisofsPath, key::mpg123Path, key::ogg123Path, key::soxPath,
          key::cdrdaoPath, key::growisofsPath, key::DVDplusRW_formatPath}) {
      config.setActiveValue(key, failing.path().c_str());
    }
    replaceText(config.verifyPath, failing.path().c_str());
    // A new account's password goes out by mail: never to a fuzzed address from this machine.
    makeDirectories((scratch + "/bin").c_str());
    static const fuzz::StandInTool mail("bin/mail");
    mail.answer(nullptr, 0, 1);
    const char* searched = getenv("PATH");
    setenv("PATH", (scratch + "/bin:" + (searched ? searched : "/usr/bin:/bin")).c_str(), 1);
    for (const char* dir : {"/spool", "/home", "/log", "/config"}) {
      makeDirectories((scratch + dir).c_str());
    }
    config.set("logDir", (scratch + "/log").c_str());
    config.set("spoolDir", (scratch + "/spool").c_str());
    config.set("homeDir", (scratch + "/home").c_str());
    replaceText(config.configDir, (scratch + "/config/").c_str());
    const std::string accountsFile = scratch + "/config/accounts";
    replaceText(config.accountsFile, accountsFile.c_str());
    const std::string account =
        std::string("anna:") + hashPassword("secret").cString() + ":anna@example.org\n";
    fuzz::writeFile(accountsFile, reinterpret_cast<const uint8_t*>(account.data()), account.size());
    config.nWriters = 0;
    config.nCDROMs = 0;
    // What a reload would make of "auto": a few session slots, so that a session opens at once.
    config.set("maxOpenSessions", "4");
    config.set("maxOpenConnections", "8");
    setUpServices();
    return true;
  }();
  (void)done;
}

/// Reads and drops what the handler sends until it closes its end.
void drain(int fd) {
  char block[65536];
  while (read(fd, block, sizeof block) > 0) {
  }
}

}  // namespace
}  // namespace emberd

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emberd;
  setUp();
  // As in the daemon, a tool or client that has gone away is an error of the write, no signal.
  static const bool pipeSignalIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipeSignalIgnored;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) abort();
  std::thread client([&] {
    size_t sent = 0;
    while (sent < size) {
      ssize_t n = write(fds[1], data + sent, size - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    shutdown(fds[1], SHUT_WR);
    drain(fds[1]);
  });
  fuzz::tolerateRefusal([&] {
    DVDplusRW handler(fds[0]);
    handler.greet();
    handler.run();
  });
  shutdown(fds[0], SHUT_RDWR);
  client.join();
  close(fds[0]);
  close(fds[1]);
  return 0;
}
