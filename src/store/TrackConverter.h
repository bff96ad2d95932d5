// TrackConverter: one audio upload on its way into a CD-format WAV track, as a session drives it.
#pragma once

#include <cstdio>

namespace emberd {

/// One audio upload on its way into a CD-format WAV track (16-bit stereo, 44100 Hz), as a
/// Session drives it. The session announces each piece of the upload, appends every block of
/// converted audio that comes out to the track file and, once the upload is complete, lets the
/// converter fill in the WAV header, whose 44 bytes the first block held in place. The
/// converters themselves run external tools; the daemon provides them through
/// TrackConversion.
///
/// Calling order: for each piece, addInput, then nextBlock until it returns 0; at the end
/// inputDone, nextBlock until 0, writeHeader, destruction.
class TrackConverter {
 public:
  virtual ~TrackConverter() = default;

  /// Announces `n` more bytes of the upload, to be read from `input` (the client connection).
  virtual void addInput(FILE* input, long long n) = 0;
  /// Pumps data through the converter. Returns the bytes of converted audio now at `*out`
  /// (valid until the next call), 0 when more input must be announced first or everything has
  /// been delivered. Throws when the conversion fails; the unread announced bytes are then
  /// consumed, so that the client connection stays in step.
  virtual int nextBlock(const char** out) = 0;
  /// The upload of the track is complete.
  virtual void inputDone() = 0;
  /// Writes the WAV header for the audio delivered so far at the start of `track`.
  virtual void writeHeader(FILE* track) = 0;
};

}  // namespace emberd
