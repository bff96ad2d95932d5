// AudioToWAV: starting the decoder chain, feeding it the upload, taking its output in blocks, and
// the WAV header written at the end.
#include "writing/AudioToWAV.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/Exception.h"
#include "net/InputStreamFile.h"
#include "writing/Process.h"

namespace emberd {

namespace {

void putLittleEndian(unsigned char* at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

AudioToWAV::AudioToWAV() = default;

// The tools are terminated (SIGTERM, then reaped) if they still run; the Process destructor
// would otherwise kill them outright.
AudioToWAV::~AudioToWAV() {
  if (first_) first_->terminate();
  if (last_) last_->terminate();
}

void AudioToWAV::start(std::unique_ptr<Process> decoder) {
  decoder->logArgs();
  decoder->start(nullptr, true);
  feeder_ = drain_ = decoder.get();
  first_ = std::move(decoder);
}

void AudioToWAV::start(std::unique_ptr<Process> decoder, std::unique_ptr<Process> resampler) {
  decoder->logArgs();
  decoder->start(nullptr, true);
  feeder_ = decoder.get();
  first_ = std::move(decoder);
  resampler->setStdinFrom(*first_);
  resampler->logArgs();
  resampler->start(nullptr, true);
  drain_ = resampler.get();
  last_ = std::move(resampler);
}

// Current sox spells the 16-bit sample size "-b 16" (it refuses the old "-w"), and without
// "-e signed-integer" it would keep the unsigned encoding of an 8-bit source.
void AudioToWAV::addSoxToCDArgs(Process& sox) {
  for (const char* arg : {"-t", ".wav", "-", "-t", ".raw", "-r", "44100", "-b", "16", "-e",
                          "signed-integer", "-c", "2", "-"}) {
    sox.addArg("%s", arg);
  }
}

int AudioToWAV::nextBlock(const char** out) {
  *out = outBuf_;
  for (;;) {
    waitForTools();
    if (outPos_ < kBlockSize) {
      ssize_t got = drain_->readStdout(outBuf_ + outPos_, kBlockSize - outPos_);
      if (got == 0) {
        state_ = kToolOutputEnded;
      } else if (got > 0) {
        outPos_ += static_cast<int>(got);
        total_ += got;
      }
    }
    if (state_ == kToolOutputEnded) {
      if (remaining_ <= 0 && inPos_ >= inFill_) {
        int last = outPos_;
        outPos_ = 0;
        return last;
      }
      discardAnnouncedInput();
      throw new Exception("unexpected end of converter");
    }
    if (takeFullBlock(out)) return kBlockSize;
    if (remaining_ <= 0) {
      if (state_ == kMoreInput) return 0;
      if (state_ == kInputComplete && inPos_ >= inFill_) {
        feeder_->closeStdin();
        state_ = kToolInputClosed;
      }
    }
    if (inPos_ >= inFill_ && remaining_ > 0) refillInput();
    if (inPos_ < inFill_) {
      ssize_t written = feeder_->writeStdin(inBuf_ + inPos_, inFill_ - inPos_);
      if (written > 0) inPos_ += static_cast<int>(written);
    }
  }
}

bool AudioToWAV::takeFullBlock(const char** out) {
  if (outPos_ != kBlockSize) return false;
  outPos_ = 0;
  *out = outBuf_;
  return true;
}

// The tool stopped early: the rest of the announced upload is read and dropped, so that the
// client's next command is read at the right place.
void AudioToWAV::discardAnnouncedInput() {
  while (input_ && remaining_ > 0) {
    size_t wanted = remaining_ < kBlockSize ? static_cast<size_t>(remaining_) : kBlockSize;
    size_t got = readInputStreamFile(input_, inBuf_, wanted);
    if (got == 0) break;  // the stream ended early: nothing more to keep in step with
    remaining_ -= static_cast<long long>(got);
  }
  remaining_ = 0;
  inPos_ = inFill_ = 0;
}

void AudioToWAV::refillInput() {
  size_t wanted = remaining_ < kBlockSize ? static_cast<size_t>(remaining_) : kBlockSize;
  size_t got = input_ ? readInputStreamFile(input_, inBuf_, wanted) : 0;
  if (got == 0) {
    remaining_ = 0;  // later calls drain the tool instead of failing again
    throw new Exception("unexpected end of inStream");
  }
  inFill_ = static_cast<int>(got);
  remaining_ -= static_cast<long long>(got);
  inPos_ = 0;
}

// Blocks until the tool's output has data or its input can take more. A writable input never
// makes nextBlock spin: with nothing to write it either returns 0 or closes the input.
void AudioToWAV::waitForTools() {
  pollfd watched[2];
  int n = 0;
  bool outputPending = outPos_ < kBlockSize && drain_->stdoutFd() >= 0;
  if (outputPending) watched[n++] = {drain_->stdoutFd(), POLLIN, 0};
  if (feeder_->stdinFd() >= 0) watched[n++] = {feeder_->stdinFd(), POLLOUT, 0};
  if (n == 0) return;
  while (poll(watched, n, -1) < 0 && errno == EINTR) {
  }
}

void AudioToWAV::inputDone() {
  if (state_ == kMoreInput) state_ = kInputComplete;
}

void AudioToWAV::writeHeader(FILE* file) {
  unsigned char header[kHeaderSize];
  const std::uint32_t dataBytes = static_cast<std::uint32_t>(total_);
  std::memcpy(header + 0, "RIFF", 4);
  putLittleEndian(header + 4, dataBytes + 36, 4);
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  putLittleEndian(header + 16, 16, 4);
  putLittleEndian(header + 20, 1, 2);
  putLittleEndian(header + 22, 2, 2);
  putLittleEndian(header + 24, 44100, 4);
  putLittleEndian(header + 28, 176400, 4);
  putLittleEndian(header + 32, 4, 2);
  putLittleEndian(header + 34, 16, 2);
  std::memcpy(header + 36, "data", 4);
  putLittleEndian(header + 40, dataBytes, 4);
  std::fseek(file, 0, SEEK_SET);
  std::fwrite(header, 1, sizeof header, file);
  std::fflush(file);
}

}  // namespace emberd
