// AudioTrackConverter: a session's track converter carried out by one of the writing layer's
// AudioToWAV converters.
#pragma once

#include <memory>

#include "store/TrackConverter.h"

namespace emberd {

class AudioToWAV;

/// A session's track converter carried out by one of the writing subsystem's AudioToWAV
/// converters, which run the decoding tools.
class AudioTrackConverter : public TrackConverter {
 public:
  explicit AudioTrackConverter(std::unique_ptr<AudioToWAV> converter);
  ~AudioTrackConverter() override;

  void addInput(FILE* input, long long n) override;
  int nextBlock(const char** out) override;
  void inputDone() override;
  void writeHeader(FILE* track) override;

 private:
  std::unique_ptr<AudioToWAV> converter_;
};

}  // namespace emberd
