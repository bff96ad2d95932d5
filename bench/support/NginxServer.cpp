// NginxServer: its private configuration, its start with a number of workers, and its stop.
#include "support/NginxServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/DaemonFixture.h"

namespace emberd::bench {

namespace fs = std::filesystem;

namespace {

// Runs nginx from a fresh temporary directory that holds its configuration, error log, temporary
// files and pages. The constructor makes the directory, so pages can be put under documentRoot()
// before start() picks a port, writes the configuration and launches the process. start() returns
// once the port accepts a connection; the destructor stops the process and then removes the
// directory.
constexpr int kStartTimeoutMillis = 10000;

bool accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

}  // namespace

NginxServer::NginxServer() {
  std::string pattern = (fs::temp_directory_path() / "emberd-bench-nginx-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  fs::create_directories(documentRoot());
  for (const fs::path& dir : {dir_, documentRoot()}) {
    // mkdtemp gives access to the owner alone, but workers of an nginx started as root usually run
    // as another user and must reach the pages.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  }
}

NginxServer::~NginxServer() {
  // SIGQUIT is nginx's graceful shutdown; stop() also waits, so the master has ended before its
  // directory goes. Without a start() there is no process.
  if (process_) process_->stop(SIGQUIT);
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void NginxServer::writeConfig(int workers) const {
  std::ofstream file(dir_ / "nginx.conf");
  // With "daemon off" nginx stays in the foreground, so the child's process id is the master's and
  // the stop signal reaches it.
  file << "worker_processes " << workers << ";\n"
       << "daemon off;\n"
       << "pid " << (dir_ / "nginx.pid").string() << ";\n"
       << "error_log " << (dir_ / "error.log").string() << ";\n"
       << "events { worker_connections 1024; }\n"
       << "http {\n"
       << "  access_log off;\n"
       << "  default_type text/html;\n";
  // The built-in defaults for these paths may lie where an ordinary user cannot write.
  for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    file << "  " << kind << "_temp_path " << (dir_ / kind).string() << ";\n";
  }
  file << "  server {\n"
       << "    listen 127.0.0.1:" << port_ << ";\n"
       << "    root " << documentRoot().string() << ";\n"
       << "  }\n"
       << "}\n";
}

void NginxServer::start(int workers) {
  // Chosen first, because writeConfig() puts port_ into the listen line.
  port_ = test_support::freePort();
  writeConfig(workers);
  process_ = std::make_unique<ChildProgram>(
      std::vector<std::string>{"nginx", "-p", dir_.string(), "-c", (dir_ / "nginx.conf").string()});
  process_->start();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMillis);
  while (!accepts(port_)) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("nginx did not listen; see " + (dir_ / "error.log").string());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling the port
  }
}

}  // namespace emberd::bench
