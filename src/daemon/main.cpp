// The daemon's entry: the command line, going to the background, the pid file, the start-up
// steps that need root (tool copies, the client port), dropping root, the log, the
// configuration checks and services, the signal handlers, and the event loops of the client
// port and of the TLS port.
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "config/Config.h"
#include "daemon/ApiServer.h"
#include "daemon/ClientPort.h"
#include "daemon/ClientPortLoop.h"
#include "daemon/CommandTable.h"
#include "daemon/ConfigurationCheck.h"
#include "daemon/DaemonArguments.h"
#include "daemon/DaemonStatus.h"
#include "daemon/Emberd.h"
#include "daemon/Services.h"
#include "daemon/StopNotice.h"
#include "foundation/BuildConstants.h"
#include "foundation/Descriptor.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/NeverDestroyed.h"
#include "foundation/ThreadPool.h"
#include "net/ServerSocket.h"
#include "net/Socket.h"
#include "net/TlsContext.h"
#include "store/Store.h"
#include "writing/ToolDiscovery.h"

namespace emberd {
namespace {

constexpr const char* kDefaultPidFile = "/var/run/Emberd.pid";

void goToBackground() {
  pid_t child = fork();
  if (child > 0) _exit(0);  // the parent; a failed fork goes on in the foreground
}

/// A SIGTERM sent to the process goes to any thread that does not block it, and only the
/// main thread may end the daemon the orderly way. So every thread blocks it: the threads
/// inherit the mask of the one that starts them, and the main thread alone takes it again
/// once it has started the others (ClientPortLoop::serve).
void blockTerminationInEveryThread() {
  sigset_t termination;
  sigemptyset(&termination);
  sigaddset(&termination, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &termination, nullptr);
}

void writePidFile() {
  const char* path = getenv("pidFile");
  if (path == nullptr) path = kDefaultPidFile;
  Descriptor file(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file) dprintf(file.get(), "%d\n", static_cast<int>(getpid()));
}

void prepareToolCopies() {
  config.installToolCopy(key::cdrdaoPath);
  config.installToolCopy(key::cdrecordPath);
  config.installToolCopy(key::mkisofsPath);
}

/// Gives up root for the configured group and user. The supplementary groups go first, so
/// that none of root's groups (disk, for one) stays with the daemon. A failure does not stop
/// the start; the uid line of the log shows what the process really runs as.
void dropRoot() {
  setgroups(0, nullptr);
  bool groupSwitched = setgid(config.gid) == 0;
  bool userSwitched = setuid(config.uid) == 0;
  if (!groupSwitched || !userSwitched) {
    fprintf(stderr, "%s: cannot switch to group %d and user %d\n", kProductName,
            static_cast<int>(config.gid), static_cast<int>(config.uid));
  }
}

void logStart() {
  time_t now = time(nullptr);
  char when[64];
  ctime_r(&now, when);
  log.write(1, emptyString + "*** " + kProductName + " " + kVersion + ", " + when);
  log.write(1, emptyString + "uid = " + static_cast<int>(getuid()) + ", euid = " +
                   static_cast<int>(geteuid()) + ", gid = " + static_cast<int>(getgid()) +
                   ", egid = " + static_cast<int>(getegid()));
}

/// Every connection holds a descriptor or two: the soft limit goes up to the hard one, so that
/// it takes far more than the usual 1024 slow clients to run the daemon out of them.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      log.write(1, emptyString + "cannot raise the descriptor limit: " + strerror(errno));
      return;
    }
  }
  log.write(2, emptyString + "descriptor limit " + static_cast<long long>(limit.rlim_cur));
}

void prepareRuntime() {
  const char* path = getenv("PATH");
  log.printf(3, "PATH=%s", path != nullptr ? path : "(not set)");
  config.reload();
  configError = config.error != nullptr;
  if (configError) log.write(1, emptyString + "configuration error: " + config.error->message);
  store.store(nullptr);
  DaemonStatus::startStatusPage();
  ApiServer::start();
  if (!configError) setUpServices();
}

// ---- Signal handlers ---------------------------------------------------------------------------

// Every handler does only what is safe in a signal handler: its log line goes out through
// printFromSignal, and nothing is formatted, allocated or locked here.
void terminateNow(const char* line) {
  log.printFromSignal(1, line);
  _exit(0);
}

void sigAbrtHandler(int) { terminateNow("sigAbrtHandler: preparing for termination"); }
void sigBusHandler(int) { terminateNow("sigBusHandler: preparing for termination"); }
void sigSegvHandler(int) { terminateNow("sigSegvHandler: preparing for termination"); }

// The handler only records the request and wakes the reopener thread through a pipe (both
// safe in a signal handler): reopening in the handler itself would deadlock whenever the
// signal interrupts a thread that holds the log's mutex.
int reopenPipe[2] = {-1, -1};

void sigHupHandler(int) {
  const int savedErrno = errno;  // the interrupted code may be about to look at it
  log.requestReopen("sigHupHandler: reopening the log file");
  if (reopenPipe[1] >= 0) {
    char wake = 1;
    ssize_t ignored = write(reopenPipe[1], &wake, 1);
    (void)ignored;
  }
  errno = savedErrno;
}

// The reopener's body. A reopen that fails on the way (out of memory) is logged; the thread
// waits for the next request.
void reopenWhenAsked() {
  char wake;
  while (read(reopenPipe[0], &wake, 1) >= 0 || errno == EINTR) {
    try {
      log.reopenIfRequested();
    } catch (...) {
      Exception::logCurrent("Exception: ");
    }
  }
}

// The reopener blocks every signal (it inherits the mask it is started with), so that the
// signals meant for the daemon reach the main thread or a connection thread as before.
void startLogReopener() {
  if (pipe2(reopenPipe, O_CLOEXEC) != 0) return;
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  try {
    std::thread(reopenWhenAsked).detach();
  } catch (const std::system_error&) {
    log.print(1, "startLogReopener: no thread, SIGHUP will not reopen the log");
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Where the SIGTERM handler sends its stopping notice; filled before the handlers are installed.
StopNotice stopNotice;

// The handlers below write through printFromSignal, which takes no lock: the interrupted
// thread may hold the log's mutex.
void sigPipeHandler(int) { log.printFromSignal(4, "sigPipeHandler: broken pipe"); }

void sigTermHandler(int) {
  if (pthread_equal(pthread_self(), mainThread)) {
    log.printFromSignal(1, "sigTermHandler: preparing for termination");
    // Tells a service manager that the stop is under way (in either thread, as both end the
    // process): one datagram to the address read at start, nothing when no manager listens.
    stopNotice.send();
    // Every log line is flushed as it is written, so nothing is lost by leaving at once; a
    // normal exit would flush streams another thread may hold, and destroy objects that the
    // connection threads still use.
    _exit(0);
  }
  log.printFromSignal(1, "sigTermHandler: not main thread");
  stopNotice.send();
  _exit(0);
}

void installHandler(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Restarted, so that a reopened log (SIGHUP) does not break the accept call or a read.
  action.sa_flags = SA_RESTART;
  sigaction(signalNumber, &action, nullptr);
}

void installSignalHandlers() {
  stopNotice.prepare();
  installHandler(SIGABRT, sigAbrtHandler);
  installHandler(SIGBUS, sigBusHandler);
  installHandler(SIGHUP, sigHupHandler);
  installHandler(SIGPIPE, sigPipeHandler);
  installHandler(SIGSEGV, sigSegvHandler);
  installHandler(SIGTERM, sigTermHandler);
}

/// The next accepted connection. A failed accept, typically a descriptor table filled by many
/// connected clients, is logged and tried again after a pause: it must not end the daemon for
/// everybody. Identical log lines are counted, so a lasting failure does not flood the log.
/// Anything else that goes wrong (out of memory) is dealt with in the same way.
std::unique_ptr<Socket> nextConnection(ServerSocket& listener) {
  while (true) {
    try {
      return std::unique_ptr<Socket>(listener.accept());
    } catch (...) {
      Exception::logCurrent("Exception: ");
      sleep(1);
    }
  }
}

/// The threads that serve the connections given to them (those the loops of both ports hand
/// on): a thread serves its connection for as long as it has something to do (a protocol
/// connection of the client port goes back to its loop between commands), and then waits for
/// the next one instead of ending. A burst of clients leaves at most kIdleConnectionThreads
/// waiting.
constexpr int kIdleConnectionThreads = 64;
constexpr std::chrono::seconds kConnectionThreadIdleTime{60};

struct ConnectionThreads {
  ThreadPool pool{kIdleConnectionThreads, kConnectionThreadIdleTime};
};
NeverDestroyed<ConnectionThreads> connectionThreads;

/// Gives the connection a thread of the pool. If that fails, also for want of memory, the
/// connection is closed: the loop goes on for the others.
void serveInThread(std::unique_ptr<Socket> socket) {
  try {
    auto thread = std::make_unique<Emberd>(std::move(socket));
    // The thread deletes the object when done.
    if (connectionThreads.value.pool.start(thread.get())) thread.release();
  } catch (...) {
    Exception::logCurrent("Exception: ");
  }
}

[[noreturn]] void acceptLoop(ServerSocket& listener) {
  for (int number = 1;; ++number) {
    log.print(4, "waiting for request...");
    std::unique_ptr<Socket> socket = nextConnection(listener);
    log.printf(4, "Connection %d accepted", number);
    serveInThread(std::move(socket));
  }
}

/// The client port: an event loop per core (ClientPortLoop), each on a connection thread.
[[noreturn]] void serveClientPort(ServerSocket& listener) {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  ClientPortLoop::serve(listener, connectionThreads.value.pool, std::max(cores, 1));
}

/// The TLS port's listener when `tlsPortNo` is set: the certificate and key are loaded (a key
/// that every user may read is refused) and the port bound while the daemon is still root.
/// Throws when TLS is asked for and cannot be had, so the daemon does not start half-secured.
std::unique_ptr<ServerSocket> tlsListener(std::unique_ptr<TlsContext>& context) {
  context = loadTlsContext();
  if (!context) return nullptr;
  auto listener = std::make_unique<ServerSocket>(config.tlsPortNo);
  listener->requireTls(context.get());
  return listener;
}

/// The TLS port's event loop (ClientPortLoop): handshakes and the waits for the clients' first
/// words cost no thread. Should no loop be had, an accept loop in a thread of its own gives
/// every connection a thread.
void startTlsPort(ServerSocket* listener) {
  if (listener == nullptr) return;
  log.printf(1, "TLS on port %d", listener->localPort());
  if (ClientPortLoop::start(*listener, connectionThreads.value.pool, 1)) return;
  std::thread([listener] { acceptLoop(*listener); }).detach();
}

int runDaemon(int argc, char** argv) {
  DaemonArguments options = parseDaemonArguments(argc, argv);
  if (options.action != DaemonArguments::Action::run) return actWithoutStarting(options, argv[0]);
  CommandTable::instance();  // a command word registered twice stops the start here
  if (!options.foreground) goToBackground();
  mainThread = pthread_self();
  blockTerminationInEveryThread();
  writePidFile();
  config.chownLogFiles();
  config.setToolChecks(&toolDiscovery());
  prepareToolCopies();
  // The TLS port first: once the client port accepts, both are there.
  std::unique_ptr<TlsContext> tlsContext;
  std::unique_ptr<ServerSocket> secureListener = tlsListener(tlsContext);
  std::unique_ptr<ServerSocket> listener = bindClientPort(options.toStdout);
  dropRoot();
  umask(077);
  unsetenv("HOME");
  log.open(options.toStdout);
  logStart();
  raiseDescriptorLimit();
  prepareRuntime();
  startLogReopener();
  installSignalHandlers();
  startTlsPort(secureListener.get());
  // The port is bound and the configuration checked: a service manager may count the daemon
  // as started (Type=notify). Without NOTIFY_SOCKET in the environment this does nothing.
  sd_notify(0, "READY=1");
  serveClientPort(*listener);
}

}  // namespace
}  // namespace emberd

int main(int argc, char** argv) {
  try {
    return emberd::runDaemon(argc, argv);
  } catch (emberd::Exception* e) {
    std::unique_ptr<emberd::Exception> owned(e);
    emberd::log.write(1, emberd::emptyString + "Exception: " + owned->message);
    fprintf(stderr, "%s: %s\n", emberd::kProductName, owned->message.cString());
    return 1;
  } catch (const std::exception& e) {
    emberd::log.printf(1, "Exception: %s", e.what());
    fprintf(stderr, "%s: %s\n", emberd::kProductName, e.what());
    return 1;
  }
}
