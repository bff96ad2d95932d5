// AudioConversion: the converter for each audio format with the tool paths of the moment, and the
// test for a WAV file in CD format.
#include "daemon/AudioConversion.h"

#include "config/Config.h"
#include "daemon/AudioTrackConverter.h"
#include "foundation/Exception.h"
#include "writing/MP3ToWAV.h"
#include "writing/OggToWAV.h"
#include "writing/WAVInfo.h"
#include "writing/WAVToWAV.h"

namespace emberd {

namespace {

std::unique_ptr<AudioToWAV> startAudioToWAV(TrackConversion::Format format) {
  switch (format) {
    case TrackConversion::kWAV:
      return std::make_unique<WAVToWAV>(config.getActiveValue(key::soxPath).cString());
    case TrackConversion::kMP3:
      return std::make_unique<MP3ToWAV>(config.getActiveValue(key::mpg123Path).cString());
    case TrackConversion::kOgg: {
      const String ogg123 = config.getActiveValue(key::ogg123Path);
      return std::make_unique<OggToWAV>(ogg123.cString(),
                                        config.getActiveValue(key::soxPath).cString());
    }
  }
  // Reached when `format` matches no case, so a null converter is never returned.
  throw new Exception("unknown audio format");
}

}  // namespace

std::unique_ptr<TrackConverter> AudioConversion::startConverter(Format format) {
  return std::make_unique<AudioTrackConverter>(startAudioToWAV(format));
}

bool AudioConversion::isCDFormatWAV(const char* path) {
  try {
    return WAVInfo(path).isCDFormat();
  } catch (Exception* e) {
    // Exceptions are thrown as heap pointers, so the handler takes ownership to free this one; a
    // file WAVInfo rejects by throwing counts as not CD format.
    std::unique_ptr<Exception> owned(e);
    return false;
  }
}

}  // namespace emberd
