#include "support/ImageBuilderRun.h"

#include <sched.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "support/ChildProgram.h"
#include "support/SideBySide.h"

namespace emberd::bench {

namespace fs = std::filesystem;

namespace {

constexpr int kImageBuilderPriority = 97;  // the daemon's real-time priority for it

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
  ChildProgram builder(arguments_);
  builder.outputTo(target.string());
  builder.errorTo(target.string() + ".messages");  // its progress lines, which the daemon reads
  const double start = nowSeconds();
  builder.start();
  sched_param parameter{};
  parameter.sched_priority = kImageBuilderPriority;
  sched_setscheduler(builder.pid(), SCHED_RR, &parameter);  // as the daemon: best effort
  if (builder.wait() != 0) throw std::runtime_error("mkisofs failed");
  return nowSeconds() - start;
}

}  // namespace emberd::bench
