// AudioTrackConverter: each step of a track's conversion handed to its AudioToWAV converter.
#include "daemon/AudioTrackConverter.h"

#include "writing/AudioToWAV.h"

namespace emberd {

AudioTrackConverter::AudioTrackConverter(std::unique_ptr<AudioToWAV> converter)
    : converter_(std::move(converter)) {}

// Defined here because the header only forward-declares AudioToWAV, and unique_ptr needs the
// complete type to delete it.
AudioTrackConverter::~AudioTrackConverter() = default;

void AudioTrackConverter::addInput(FILE* input, long long n) {
  // The input is set again on every call, before its `n` is announced.
  converter_->setInput(input);
  converter_->addInput(n);
}

int AudioTrackConverter::nextBlock(const char** out) { return converter_->nextBlock(out); }

void AudioTrackConverter::inputDone() { converter_->inputDone(); }

void AudioTrackConverter::writeHeader(FILE* track) { converter_->writeHeader(track); }

}  // namespace emberd
