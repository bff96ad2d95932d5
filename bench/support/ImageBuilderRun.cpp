// ImageBuilderRun: the daemon's image builder arguments from its log, and the run with the same
// priority and pipe into a copying process.
#include "support/ImageBuilderRun.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "support/ChildProgram.h"
#include "support/SideBySide.h"

namespace emberd::bench {

namespace fs = std::filesystem;

namespace {

constexpr int kImageBuilderPriority = 97;  // the daemon's real-time priority for it
constexpr int kPipeBytes = 1024 * 1024;

/// The copy's buffer, page-aligned as a copying tool's is: the kernel copies into a buffer
/// that is not (a large malloc block is 16 bytes past a page) at a clearly lower speed.
struct alignas(4096) CopyPiece {
  char bytes[128 * 1024];
};

}  // namespace

std::vector<std::string> ImageBuilderRun::daemonArguments(
    const std::vector<std::string>& config, const std::function<void(BenchDaemon&)>& smallJob) {
  std::vector<std::string> lines = config;
  lines.push_back("logLevel=4");
  BenchDaemon probe(lines);
  smallJob(probe);
  std::ifstream in(probe.tree().output);
  return loggedArguments(std::string(std::istreambuf_iterator<char>(in), {}));
}

std::vector<std::string> ImageBuilderRun::loggedArguments(const std::string& log) {
  const std::regex argument(R"(\s(\d+): <(.*)>$)");
  std::vector<std::string> found;
  std::istringstream lines(log);
  std::vector<std::string>* current = nullptr;
  std::vector<std::string> arguments;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (line.find("Process: <") != std::string::npos) {
      const bool builder = line.find("mkisofs>") != std::string::npos;
      arguments.clear();
      current = builder ? &arguments : nullptr;
      continue;
    }
    if (current && std::regex_search(line, match, argument)) {
      current->push_back(match[2]);
      if (current->back() == "." && current->front() != "-print-size") found = *current;
    } else {
      current = nullptr;
    }
  }
  if (found.empty()) throw std::runtime_error("no image builder arguments in the log:\n" + log);
  return found;
}

// The daemon gives "." from within the session's directory; here the tree stands for it.
ImageBuilderRun::ImageBuilderRun(const std::vector<std::string>& daemonArguments,
                                 const fs::path& tree)
    : arguments_{"mkisofs"} {
  for (const std::string& argument : daemonArguments)
    arguments_.push_back(argument == "." ? tree.string() : argument);
}

std::string ImageBuilderRun::shown() const {
  std::string text;
  for (const std::string& argument : arguments_) text += (text.empty() ? "" : " ") + argument;
  return text;
}

double ImageBuilderRun::intoFile(const fs::path& target) const {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  fcntl(ends[1], F_SETPIPE_SZ, kPipeBytes);  // as the daemon's pipe to the writer
  ChildProgram builder(arguments_);
  builder.outputToDescriptor(ends[1]);
  builder.errorTo(target.string() + ".messages");  // its progress lines, which the daemon reads
  const double start = nowSeconds();
  builder.start();
  close(ends[1]);
  sched_param parameter{};
  parameter.sched_priority = kImageBuilderPriority;
  sched_setscheduler(builder.pid(), SCHED_RR, &parameter);  // as the daemon: best effort
  const int file = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  auto piece = std::make_unique<CopyPiece>();
  bool copied = file >= 0;
  for (ssize_t got; copied && (got = read(ends[0], piece->bytes, sizeof piece->bytes)) > 0;)
    copied = write(file, piece->bytes, static_cast<size_t>(got)) == got;
  if (file >= 0) close(file);
  close(ends[0]);
  const int status = builder.wait();
  const double seconds = nowSeconds() - start;
  if (!copied) throw std::runtime_error("cannot write " + target.string());
  if (status != 0) throw std::runtime_error("mkisofs failed");
  return seconds;
}

}  // namespace emberd::bench
