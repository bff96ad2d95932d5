// Tests of AudioConversion: each audio format through its configured tools into CD audio, and which
// WAV files need no conversion.
#include <sys/stat.h>

#include <memory>

#include "AudioFixture.h"
#include "config/Config.h"
#include "daemon/AudioConversion.h"
#include "foundation/FileHandle.h"
#include "store/TrackConverter.h"
#include "writing/WAVInfo.h"

namespace emberd {
namespace {

using namespace test_support;

// Sends sample files through the converters that AudioConversion starts and checks that CD audio
// comes out, then checks which files already count as CD audio. convert follows the order of an
// upload: input piece by piece with a drain after each, the end of input, a last drain, and the
// header. The tests judge the finished track by its path, with isCDFormatWAV and WAVInfo.
class AudioConversionTest : public AudioFiles {
 protected:
  /// Feeds `source` through `converter` in two pieces, as a session stores an upload, into
  /// a track file; returns its path.
  std::string convert(TrackConverter& converter, const std::string& source) {
    const std::string track = path("converted.wav");
    FileHandle output = openFile(track.c_str(), "w+");
    FileHandle input = openFile(source.c_str(), "r");
    struct stat status;
    stat(source.c_str(), &status);
    // The second piece is whatever the first leaves, so an odd size loses no byte: 101 bytes go in
    // as 50 and 51.
    const long long half = status.st_size / 2;
    for (long long piece : {half, status.st_size - half}) {
      converter.addInput(input.get(), piece);
      drain(converter, output.get());
    }
    converter.inputDone();
    // Fetches what the converter still gives out once it knows that no more input follows.
    drain(converter, output.get());
    converter.writeHeader(output.get());
    return track;
  }
  // Writes each block before asking for the next, and stops at a length of zero or less.
  static void drain(TrackConverter& converter, FILE* output) {
    const char* block;
    int length;
    while ((length = converter.nextBlock(&block)) > 0) fwrite(block, 1, length, output);
    fflush(output);
  }

  AudioConversion conversion_;
};

TEST_F(AudioConversionTest, EachFormatGoesThroughTheConfiguredToolsIntoCDAudio) {
  struct Case {
    TrackConversion::Format format;
    const char* source;
  } cases[] = {
      {TrackConversion::kWAV, "mono22k.wav"},
      {TrackConversion::kMP3, "tone.mp3"},
      {TrackConversion::kOgg, "tone.ogg"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TrackConverter> converter = conversion_.startConverter(c.format);
    const std::string track = convert(*converter, path(c.source));
    EXPECT_TRUE(conversion_.isCDFormatWAV(track.c_str())) << c.source;
    // The format check says nothing about the amount of audio, so a track without any is caught
    // here.
    EXPECT_GT(WAVInfo(track.c_str()).dataSize, 0u) << c.source;
  }
}

TEST_F(AudioConversionTest, OnlyReadableCDFormatWAVFilesNeedNoConversion) {
  // This file has the right extension but no WAV content, while missing.wav is not created here;
  // both must give a plain false, as the name alone decides nothing.
  writeFile(path("text.wav"), "not a WAV file at all, just some text of some length");
  struct Case {
    const char* file;
    bool cdFormat;
  } cases[] = {
      {"cd.wav", true},    {"mono22k.wav", false}, {"u8.wav", false},
      {"tone.mp3", false}, {"text.wav", false},    {"missing.wav", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(conversion_.isCDFormatWAV(path(c.file).c_str()), c.cdFormat) << c.file;
  }
}

}  // namespace
}  // namespace emberd
