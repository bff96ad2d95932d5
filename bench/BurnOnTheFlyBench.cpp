// Writing a session on the fly: "burnSession" with imageOnTheFly=on through the drive
// simulator writing without waiting (EMBERD_SIM_RATE=0, and no pause after "Last chance to
// quit": EMBERD_SIM_GRACE=0) against the image builder writing straight into a file. The
// baseline runs the image builder with exactly the options the daemon gives it, as a
// daemon logging at level 4 shows them for a small session first, and with the real-time
// priority the daemon gives it. The daemon's run adds the medium checks, the measuring pass
// of the image builder, the pipe to the writer and the writer's copy into the disc's image;
// the bytes written are the same image.
//
// EMBERD_BENCH_BURN_MB sets the session's size in MB (default 500, in files of 10 MB).
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/BenchDaemon.h"
#include "support/ChildProgram.h"
#include "support/SideBySide.h"

namespace emberd::bench {
namespace {

namespace fs = std::filesystem;

constexpr size_t kFileBytes = 10 * 1024 * 1024;
constexpr int kImageBuilderPriority = 97;  // the daemon's real-time priority for it
const std::vector<std::string> kConfig = {"imageOnTheFly=on", "ejectOnDone=on",
                                          "maxMBytesPerSession=2000", "maxMBytesInSpoolDir=6000"};

double megabytes(double bytes) { return bytes / 1048576.0; }

/// The session's files: `count` files of kFileBytes, to go below "data/".
std::vector<std::string> makeFiles(int count) {
  std::vector<std::string> files;
  for (int n = 0; n < count; ++n) {
    std::string content(kFileBytes, '\0');
    for (size_t i = 0; i < content.size(); ++i)
      content[i] = static_cast<char>((i + n) * 2654435761u >> 11);
    files.push_back(std::move(content));
  }
  return files;
}

/// The same tree as the session holds, for the baseline.
fs::path writeTree(const fs::path& dir, const std::vector<std::string>& files) {
  fs::path tree = dir / "baseline-tree";
  fs::create_directories(tree / "data");
  for (size_t n = 0; n < files.size(); ++n) {
    std::ofstream(tree / "data" / ("file" + std::to_string(n) + ".bin"), std::ios::binary)
        << files[n];
  }
  return tree;
}

/// The image builder's arguments of the daemon's last image made on the fly (not its
/// measuring pass), as logged at level 4: "Process: <.../mkisofs>" and a line "N: <arg>" per
/// argument.
std::vector<std::string> loggedBuilderArguments(const std::string& log) {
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

/// The daemon's image builder arguments for a data session as this benchmark sends it: a
/// daemon logging at level 4 writes a small session of the same shape on the fly.
std::vector<std::string> daemonBuilderArguments() {
  std::vector<std::string> config = kConfig;
  config.push_back("logLevel=4");
  BenchDaemon probe(config);
  test_support::ProtocolClient client = probe.connectWithSession();
  const std::string data = "probe";
  client.sendLine("putFile data/probe.bin " + std::to_string(data.size()) + " 644 0");
  client.sendRaw(data);
  expectOk(client.readReply(), "putFile");
  expectOk(client.command("burnSession"), "burnSession");
  expectOk(client.command("quit"), "quit");
  std::ifstream in(probe.tree().output);
  return loggedBuilderArguments(std::string(std::istreambuf_iterator<char>(in), {}));
}

/// The daemon's arguments with the source tree for ".", which the daemon gives from within
/// the session's directory.
std::vector<std::string> builderArguments(const std::vector<std::string>& daemonArguments,
                                          const fs::path& tree) {
  std::vector<std::string> arguments = {"mkisofs"};
  for (const std::string& argument : daemonArguments)
    arguments.push_back(argument == "." ? tree.string() : argument);
  return arguments;
}

/// mkisofs writing the image straight into a file, with the real-time priority the daemon
/// gives its image builder on the fly (so that neither side profits from it alone); returns
/// MB/s of image.
double builderToFile(const std::vector<std::string>& arguments, const fs::path& target) {
  ChildProgram builder(arguments);
  builder.outputTo(target.string());
  builder.errorTo(target.string() + ".messages");  // its progress lines, which the daemon reads
  double start = nowSeconds();
  builder.start();
  sched_param parameter{};
  parameter.sched_priority = kImageBuilderPriority;
  sched_setscheduler(builder.pid(), SCHED_RR, &parameter);  // as the daemon: best effort
  if (builder.wait() != 0) throw std::runtime_error("mkisofs failed");
  double seconds = nowSeconds() - start;
  double bytes = static_cast<double>(fs::file_size(target));
  fs::remove(target);
  fs::remove(target.string() + ".messages");
  return megabytes(bytes) / seconds;
}

void uploadSession(test_support::ProtocolClient& client, const std::vector<std::string>& files) {
  for (size_t n = 0; n < files.size(); ++n) {
    client.sendLine("putFile data/file" + std::to_string(n) + ".bin " +
                    std::to_string(files[n].size()) + " 644 0");
    client.sendRaw(files[n]);
    expectOk(client.readReply(), "putFile");
  }
}

/// MB/s of image: the image's size (as the baseline builds it) over the time from the
/// "burnSession" line to its OK.
double daemonBurn(BenchDaemon& daemon, const std::vector<std::string>& files, double imageBytes) {
  test_support::ProtocolClient client = daemon.connectWithSession();
  uploadSession(client, files);
  settleDisk();
  double start = nowSeconds();
  test_support::Reply reply = client.command("burnSession");
  double seconds = nowSeconds() - start;
  expectOk(reply, "burnSession");
  expectOk(client.command("quit"), "quit");
  // The written discs the simulator keeps for inspection are of no use here.
  std::error_code ignored;
  fs::remove_all(daemon.tree().simDir / "discs", ignored);
  return megabytes(imageBytes) / seconds;
}

/// The size of the image mkisofs builds with `arguments`, in bytes.
double imageBytesOf(const std::vector<std::string>& arguments, const fs::path& target) {
  ChildProgram builder(arguments);
  builder.outputTo(target.string());
  builder.errorTo("/dev/null");
  builder.runOrThrow();
  double bytes = static_cast<double>(fs::file_size(target));
  fs::remove(target);
  return bytes;
}

int run() {
  setenv("EMBERD_SIM_GRACE", "0", 1);  // the simulated writer starts at once
  const int count = static_cast<int>(
      (sizeFromEnvironment("EMBERD_BENCH_BURN_MB", 500) * 1048576 + kFileBytes - 1) / kFileBytes);
  const std::vector<std::string> options = daemonBuilderArguments();
  BenchDaemon daemon(kConfig);
  std::vector<std::string> files = makeFiles(count);
  fs::path tree = writeTree(daemon.tree().root, files);
  const std::vector<std::string> arguments = builderArguments(options, tree);
  std::string shown;
  for (const std::string& argument : arguments) shown += " " + argument;
  std::printf("image builder as the daemon runs it:%s\n", shown.c_str());
  double imageBytes = imageBytesOf(arguments, daemon.tree().root / "measure.iso");
  SideBySide bench("burnOnTheFly-" + std::to_string(count * kFileBytes >> 20) + "MB", "MB/s", 0.95);
  bool met =
      bench.run([&] { return daemonBurn(daemon, files, imageBytes); },
                [&] { return builderToFile(arguments, daemon.tree().spoolDir / "baseline.iso"); },
                "mkisofs into a file");
  return met ? 0 : 1;
}

}  // namespace
}  // namespace emberd::bench

int main() { return emberd::bench::runBenchmark("burn benchmark", emberd::bench::run); }
