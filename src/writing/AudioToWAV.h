// AudioToWAV: the base of the audio converters, which pipe an upload through external decoding
// tools into a CD-format WAV track.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

namespace emberd {

class Process;

/// Turns an uploaded audio file into a CD-format WAV track (16-bit stereo, 44100 Hz) by piping
/// it through an external decoding tool. The session feeds the upload piece by piece and
/// appends every block that comes out to the track file; the first block begins with 44
/// placeholder bytes that writeHeader later overwrites with the real header, once the size
/// of the audio data is known. The derived classes choose the tool.
///
/// Calling order: for each piece, setInput, addInput, then nextBlock until it returns 0;
/// at the end inputDone, nextBlock until 0, writeHeader, destruction.
class AudioToWAV {
 public:
  static constexpr int kBlockSize = 65536;
  static constexpr int kHeaderSize = 44;

  virtual ~AudioToWAV();
  AudioToWAV(const AudioToWAV&) = delete;
  AudioToWAV& operator=(const AudioToWAV&) = delete;

  /// The stream the announced bytes are read from (the client connection).
  void setInput(FILE* input) { input_ = input; }
  /// Announces `n` more bytes to be read from the input.
  void addInput(long long n) { remaining_ += n; }
  /// Pumps data through the tool. Returns the bytes of converted audio now at `*out` (valid
  /// until the next call): kBlockSize for a full block, fewer for the last one, 0 when more
  /// input must be announced first or everything has been delivered. Throws "unexpected end
  /// of converter" (after discarding the unread announced bytes) or "unexpected end of
  /// inStream".
  int nextBlock(const char** out);
  /// The upload of the track is complete; the tool's input is closed once all was passed on.
  void inputDone();
  /// Writes the 44-byte WAV header for the audio received so far at the start of `file`.
  void writeHeader(FILE* file);

  /// Bytes of converted audio received from the tool so far.
  std::int64_t total() const { return total_; }

 protected:
  AudioToWAV();
  /// Starts `decoder`, which reads the encoded file on its standard input and writes raw
  /// samples on its standard output.
  void start(std::unique_ptr<Process> decoder);
  /// Starts `decoder` with its standard output chained into the input of `resampler`, which
  /// writes the raw samples.
  void start(std::unique_ptr<Process> decoder, std::unique_ptr<Process> resampler);
  /// The arguments that make sox read WAV on its standard input and write raw CD samples
  /// (16-bit signed stereo at 44100 Hz) on its standard output.
  static void addSoxToCDArgs(Process& sox);

 private:
  enum State { kMoreInput = 0, kInputComplete = 1, kToolInputClosed = 2, kToolOutputEnded = 3 };

  bool takeFullBlock(const char** out);
  void discardAnnouncedInput();
  void refillInput();
  void waitForTools();

  FILE* input_ = nullptr;
  std::unique_ptr<Process> first_;  // the tool whose input is fed
  std::unique_ptr<Process> last_;   // the tool whose output is read (may be first_)
  Process* feeder_ = nullptr;
  Process* drain_ = nullptr;
  long long remaining_ = 0;
  int inPos_ = 0;
  int inFill_ = 0;
  int outPos_ = kHeaderSize;
  std::int64_t total_ = 0;
  State state_ = kMoreInput;
  char inBuf_[kBlockSize];
  char outBuf_[kBlockSize] = {};  // zeroed: the header placeholder must not hold stale memory
};

}  // namespace emberd
