// MP3 upload with conversion: "putTrack mp3" (the daemon pipes the upload through mpg123 and
// stores the CD-format WAV track) against decoding the same file directly with mpg123, with
// the daemon's decoder options, from a file to a file on the same file system. The clock of
// the upload stops when "closeSession" has flushed the converter's last output.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "support/BenchDaemon.h"
#include "support/ChildProgram.h"
#include "support/SideBySide.h"

namespace emberd::bench {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPlayingSeconds = "300";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Five minutes of stereo music-like sound (two tones over pink noise), encoded at 192 kbit/s.
fs::path makeMp3(const fs::path& dir) {
  fs::path wav = dir / "source.wav";
  fs::path mp3 = dir / "source.mp3";
  ChildProgram({"sox", "-q", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth",
                kPlayingSeconds, "pinknoise", "sine", "440", "vol", "0.5"})
      .runOrThrow();
  ChildProgram({"lame", "--quiet", "-b", "192", wav.string(), mp3.string()}).runOrThrow();
  fs::remove(wav);
  return mp3;
}

double megabytes(size_t bytes) { return bytes / 1048576.0; }

double directDecode(const fs::path& mp3, const fs::path& target, size_t bytes) {
  ChildProgram decoder({"mpg123", "-q", "-r", "44100", "-s", "--stereo", "-"});
  decoder.inputFrom(mp3.string());
  decoder.outputTo(target.string());
  double start = nowSeconds();
  decoder.runOrThrow();
  double seconds = nowSeconds() - start;
  fs::remove(target);
  return megabytes(bytes) / seconds;
}

double daemonConversion(BenchDaemon& daemon, const std::string& data) {
  test_support::ProtocolClient client = daemon.connectWithSession();
  double start = nowSeconds();
  client.sendLine("putTrack mp3 " + std::to_string(data.size()));
  client.sendRaw(data);
  expectOk(client.readReply(), "putTrack mp3");
  expectOk(client.command("closeSession"), "closeSession");
  double seconds = nowSeconds() - start;
  expectOk(client.command("quit"), "quit");
  return megabytes(data.size()) / seconds;
}

int run() {
  BenchDaemon daemon({"audioCDSupport=on"});
  fs::path mp3 = makeMp3(daemon.tree().root);
  std::string data = readFile(mp3);
  SideBySide bench("mp3Conversion-5min", "MB of MP3/s", 0.95);
  bool met = bench.run(
      [&] { return daemonConversion(daemon, data); },
      [&] { return directDecode(mp3, daemon.tree().spoolDir / "baseline.raw", data.size()); },
      "mpg123 file to file");
  return met ? 0 : 1;
}

}  // namespace
}  // namespace emberd::bench

int main() { return emberd::bench::runBenchmark("MP3 benchmark", emberd::bench::run); }
