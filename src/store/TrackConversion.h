// TrackConversion: what a session asks of the audio formats, implemented by the daemon over the
// writing layer's converters.
#pragma once

#include <memory>

namespace emberd {

class TrackConverter;

/// What a Session needs to know about audio formats for its audio tracks: whether a WAV file
/// can go on a disc as it is, and a converter for an upload that cannot. Decoding runs the
/// external audio tools, so the daemon implements this over the writing subsystem's
/// converters and hands it to the Store, which passes it on to its sessions.
class TrackConversion {
 public:
  /// The formats of audio uploads that are converted into CD-format WAV tracks.
  enum Format { kWAV, kMP3, kOgg };

  virtual ~TrackConversion() = default;

  /// Starts the converter for an upload in `format`. Throws Exception* when its tools cannot
  /// be started.
  virtual std::unique_ptr<TrackConverter> startConverter(Format format) = 0;
  /// True when `path` is a WAV file in CD format (16-bit stereo at 44100 Hz); false for any
  /// other file and for one that cannot be read.
  virtual bool isCDFormatWAV(const char* path) = 0;
};

}  // namespace emberd
