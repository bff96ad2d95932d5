// A connection of the command protocol served as a connection thread serves it, for the fuzz
// targets that speak the protocol: the handler greets, runs its command loop over what the
// client sent until the end of input and is destroyed. The spool, the home directories, the
// accounts file (one account "anna" with the password "secret"), the configuration directory
// and the log live in the run's scratch directory; no writer or reader is configured and
// every tool (the mail program too) is a stand-in that fails, so a burn command ends with its
// refusal instead of waiting for a drive.
//
// The login throttle makes a client that fails to log in wait up to seconds; a fuzzer is such
// a client all the time, so sleeps of the thread that runs the inputs return at once in a
// program that includes this (nanosleep below), while every wait for a descriptor or a
// process stays real. Include it from one
// source file of a program only.
#pragma once

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "FuzzSupport.h"
#include "StandInTool.h"
#include "config/Config.h"
#include "daemon/DVDplusRW.h"
#include "daemon/PasswordHash.h"
#include "daemon/Services.h"
#include "foundation/FilePath.h"

extern "C" int nanosleep(const struct timespec* wanted, struct timespec* remaining) {
  // Only the thread that runs the inputs skips its sleeps; libFuzzer's own threads (its watch
  // of the memory use) keep theirs.
  if (gettid() != getpid()) {
    const int failure = clock_nanosleep(CLOCK_REALTIME, 0, wanted, remaining);
    if (failure == 0) return 0;
    errno = failure;
    return -1;
  }
  if (remaining != nullptr) *remaining = timespec{};
  return 0;
}

namespace emberd::fuzz {

/// Builds the daemon's tree and services once per run.
inline void setUpDaemonTree() {
  static const bool done = [] {
    const std::string& scratch = scratchDirectory();
    static const StandInTool failing("failing-tool");
    failing.answer(nullptr, 0, 1);
    for (ConfigKey key :
         {key::cdrecordPath, key::mkisofsPath, key::mpg123Path, key::ogg123Path, key::soxPath,
          key::cdrdaoPath, key::growisofsPath, key::DVDplusRW_formatPath}) {
      config.setActiveValue(key, failing.path().c_str());
    }
    replaceText(config.verifyPath, failing.path().c_str());
    // A new account's password goes out by mail: never to a fuzzed address from this machine.
    makeDirectories((scratch + "/bin").c_str());
    static const StandInTool mail("bin/mail");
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
    writeFile(accountsFile, reinterpret_cast<const uint8_t*>(account.data()), account.size());
    config.nWriters = 0;
    config.nCDROMs = 0;
    // What a reload would make of "auto": a few session slots, so that a session opens at once.
    config.set("maxOpenSessions", "4");
    config.set("maxOpenConnections", "8");
    setUpServices();
    // As in the daemon, a tool or client that has gone away is an error of the write, no signal.
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

/// Serves one connection on which the client sent `sent` and then closed its side; returns
/// what the handler sent.
inline std::string serveConnection(const std::string& sent) {
  setUpDaemonTree();
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) abort();
  std::string received;
  std::thread client([&] {
    size_t written = 0;
    while (written < sent.size()) {
      ssize_t n = write(fds[1], sent.data() + written, sent.size() - written);
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
    shutdown(fds[1], SHUT_WR);
    char block[65536];
    for (ssize_t n; (n = read(fds[1], block, sizeof block)) > 0;) {
      received.append(block, static_cast<size_t>(n));
    }
  });
  tolerateRefusal([&] {
    DVDplusRW handler(fds[0]);
    handler.greet();
    handler.run();
  });
  shutdown(fds[0], SHUT_RDWR);
  client.join();
  close(fds[0]);
  close(fds[1]);
  return received;
}

/// Whether every line the handler sent is a reply line of the protocol: a final OK or ERR, or
/// an intermediate line of one of its kinds. A line of any other form would mean that a text
/// from a client, a file or a tool broke the framing.
inline bool repliesAreFramed(const std::string& received) {
  static const char* const kinds[] = {"OK ",       "ERR ",     "INFO ",   "HINT ",
                                      "CDRECORD ", "MKISOFS ", "Assayer "};
  size_t start = 0;
  while (start < received.size()) {
    size_t end = received.find('\n', start);
    if (end == std::string::npos) return false;  // the last reply ends with its line feed
    bool known = false;
    for (const char* kind : kinds) {
      known = known || received.compare(start, std::strlen(kind), kind) == 0;
    }
    if (!known) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace emberd::fuzz
