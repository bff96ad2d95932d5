// Audio uploads with conversion, one measurement per format the daemon converts with a
// decoder: "putTrack mp3" and "putTrack ogg" (the daemon pipes the upload through its
// decoder pipeline and stores the CD-format track) against the same pipeline's tools with
// the daemon's options, from a file to a file on the same file system: mpg123 for MP3,
// ogg123 into sox for Ogg Vorbis. The clock of an upload stops when "closeSession" has
// flushed the converter's last output.
#include <fcntl.h>
#include <unistd.h>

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

/// Five minutes of stereo music-like sound (two tones over pink noise) as a WAV file.
fs::path makeWav(const fs::path& dir) {
  fs::path wav = dir / "source.wav";
  ChildProgram({"sox", "-q", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth",
                kPlayingSeconds, "pinknoise", "sine", "440", "vol", "0.5"})
      .runOrThrow();
  return wav;
}

/// The sound encoded as MP3 at 192 kbit/s.
fs::path makeMp3(const fs::path& wav) {
  fs::path mp3 = fs::path(wav).replace_extension(".mp3");
  ChildProgram({"lame", "--quiet", "-b", "192", wav.string(), mp3.string()}).runOrThrow();
  return mp3;
}

/// The sound encoded as Ogg Vorbis at about 192 kbit/s (quality 6).
fs::path makeOgg(const fs::path& wav) {
  fs::path ogg = fs::path(wav).replace_extension(".ogg");
  ChildProgram({"oggenc", "--quiet", "-q", "6", "-o", ogg.string(), wav.string()}).runOrThrow();
  return ogg;
}

double megabytes(size_t bytes) { return bytes / 1048576.0; }

/// mpg123 as the daemon runs it, the MP3 file in, the samples into a file.
double decodeMp3(const fs::path& mp3, const fs::path& target, size_t bytes) {
  ChildProgram decoder({"mpg123", "-q", "-r", "44100", "-s", "--stereo", "-"});
  decoder.inputFrom(mp3.string());
  decoder.outputTo(target.string());
  double start = nowSeconds();
  decoder.runOrThrow();
  double seconds = nowSeconds() - start;
  fs::remove(target);
  return megabytes(bytes) / seconds;
}

/// ogg123 into sox as the daemon runs them, the Ogg file in, the CD samples into a file.
double decodeOgg(const fs::path& ogg, const fs::path& target, size_t bytes) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  ChildProgram decoder({"ogg123", "-d", "wav", "-f", "-", "-q", "-"});
  decoder.inputFrom(ogg.string());
  decoder.outputToDescriptor(ends[1]);
  ChildProgram sox({"sox", "-t", ".wav", "-", "-t", ".raw", "-r", "44100", "-b", "16", "-e",
                    "signed-integer", "-c", "2", "-"});
  sox.inputFromDescriptor(ends[0]);
  sox.outputTo(target.string());
  // ogg123 cannot give a WAV length on a pipe, and sox warns of it, as it does in the daemon.
  sox.errorTo("/dev/null");
  double start = nowSeconds();
  decoder.start();
  sox.start();
  close(ends[0]);
  close(ends[1]);
  const int decoded = decoder.wait();
  const int converted = sox.wait();
  double seconds = nowSeconds() - start;
  if (decoded != 0 || converted != 0) throw std::runtime_error("ogg123 | sox failed");
  fs::remove(target);
  return megabytes(bytes) / seconds;
}

double daemonConversion(BenchDaemon& daemon, const std::string& kind, const std::string& data) {
  test_support::ProtocolClient client = daemon.connectWithSession();
  double start = nowSeconds();
  client.sendLine("putTrack " + kind + " " + std::to_string(data.size()));
  client.sendRaw(data);
  expectOk(client.readReply(), "putTrack " + kind);
  expectOk(client.command("closeSession"), "closeSession");
  double seconds = nowSeconds() - start;
  expectOk(client.command("quit"), "quit");
  return megabytes(data.size()) / seconds;
}

int run() {
  BenchDaemon daemon({"audioCDSupport=on"});
  const fs::path wav = makeWav(daemon.tree().root);
  const fs::path mp3 = makeMp3(wav);
  const fs::path ogg = makeOgg(wav);
  fs::remove(wav);
  const fs::path target = daemon.tree().spoolDir / "baseline.raw";

  const std::string mp3Data = readFile(mp3);
  SideBySide mp3Bench("mp3Conversion-5min", "MB of MP3/s", 0.95);
  const bool mp3Met =
      mp3Bench.run([&] { return daemonConversion(daemon, "mp3", mp3Data); },
                   [&] { return decodeMp3(mp3, target, mp3Data.size()); }, "mpg123 file to file");

  const std::string oggData = readFile(ogg);
  SideBySide oggBench("oggConversion-5min", "MB of Ogg/s", 0.95);
  const bool oggMet = oggBench.run([&] { return daemonConversion(daemon, "ogg", oggData); },
                                   [&] { return decodeOgg(ogg, target, oggData.size()); },
                                   "ogg123 | sox file to file");
  return mp3Met && oggMet ? 0 : 1;
}

}  // namespace
}  // namespace emberd::bench

int main() { return emberd::bench::runBenchmark("conversion benchmark", emberd::bench::run); }
