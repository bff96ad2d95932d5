// Tests of the audio converters on real uploads: every format into CD audio, empty uploads, tools
// that quit early, short client streams.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <functional>

#include "AudioFixture.h"
#include "foundation/FileHandle.h"
#include "writing/MP3ToWAV.h"
#include "writing/OggToWAV.h"
#include "writing/WAVInfo.h"
#include "writing/WAVToWAV.h"

namespace emberd {
namespace {

using namespace test_support;

using Stream = FileHandle;

// Drives an AudioToWAV the way the tests need it: convert() announces an upload piece by piece,
// drain() pulls out whatever the converter can give after each piece, and writeHeader() comes
// last, once the size of the samples is final.
class ConverterTest : public AudioFiles {
 protected:
  /// Feeds `source` through the converter in pieces of `piece` bytes as the session does and
  /// writes the track file; returns its path.
  std::string convert(AudioToWAV& converter, const std::string& source, long piece = 5000) {
    // Every conversion reuses this name and "w+" truncates it, so a caller must be done with one
    // track before converting the next.
    const std::string track = path("out.wav");
    Stream output(fopen(track.c_str(), "w+"));
    Stream input(fopen(source.c_str(), "r"));
    struct stat status;
    stat(source.c_str(), &status);
    // The last piece is only what is left: 12000 bytes go in as 5000, 5000 and 2000, and the loop
    // ends with left at -3000.
    for (long left = status.st_size; left > 0; left -= piece) {
      converter.setInput(input.get());
      converter.addInput(left < piece ? left : piece);
      drain(converter, output.get());
    }
    // Must come before the last drain: until then a 0 from nextBlock() only means that more input
    // may follow, and the tail of the track would be missing.
    converter.inputDone();
    drain(converter, output.get());
    converter.writeHeader(output.get());
    return track;
  }
  void drain(AudioToWAV& converter, FILE* output) {
    const char* block;
    int length;
    while ((length = converter.nextBlock(&block)) > 0) fwrite(block, 1, length, output);
    fflush(output);
  }
};

TEST_F(ConverterTest, ConvertsEveryFormatIntoCDAudio) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<AudioToWAV>()> make;
    const char* source;
  } cases[] = {
      {"wav 22050 Hz mono", [] { return std::make_unique<WAVToWAV>("sox"); }, "mono22k.wav"},
      {"wav 8-bit unsigned", [] { return std::make_unique<WAVToWAV>("sox"); }, "u8.wav"},
      {"mp3", [] { return std::make_unique<MP3ToWAV>("mpg123"); }, "tone.mp3"},
      {"ogg", [] { return std::make_unique<OggToWAV>("ogg123", "sox"); }, "tone.ogg"},
  };
  // 11025 frames of 4 bytes, so 44100 bytes; the tolerance of 30% below accepts 30870 to 57330.
  const long quarterSecond = 44100 / 4 * 4;
  for (const Case& c : cases) {
    auto converter = c.make();
    const std::string track = convert(*converter, path(c.source));
    WAVInfo info(track.c_str());
    EXPECT_TRUE(info.isCDFormat()) << c.name;
    EXPECT_EQ(static_cast<std::int64_t>(info.dataSize), converter->total()) << c.name;
    // The file has one header only, so writeHeader() has replaced the 44 placeholder bytes at the
    // start and not appended to the samples.
    EXPECT_EQ(readFile(track).size(), 44 + info.dataSize) << c.name;
    // A quarter of a second, give or take the decoders' padding.
    EXPECT_NEAR(static_cast<double>(info.dataSize), quarterSecond, quarterSecond * 0.3) << c.name;
    // The samples are signed: a sine around zero has negative values.
    const std::string data = readFile(track).substr(44);
    std::int16_t lowest = 0;
    // Steps through both channels alike, two bytes a sample, in the byte order of the machine;
    // this fits WAV data on little-endian hosts.
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
      std::int16_t sample;
      std::memcpy(&sample, data.data() + i, 2);
      if (sample < lowest) lowest = sample;
    }
    EXPECT_LT(lowest, -10000) << c.name;
  }
}

TEST_F(ConverterTest, EmptyUploadGivesThePlaceholderThenNothing) {
  WAVToWAV converter("sox");
  Stream input(fopen(path("cd.wav").c_str(), "r"));
  converter.setInput(input.get());
  converter.addInput(0);
  const char* block;
  EXPECT_EQ(converter.nextBlock(&block), 0);  // more input may come
  converter.inputDone();
  // Even without any input the header's place is handed out as a block, but total() below counts
  // sample bytes only and stays 0.
  EXPECT_EQ(converter.nextBlock(&block), AudioToWAV::kHeaderSize);
  EXPECT_EQ(converter.nextBlock(&block), 0);
  EXPECT_EQ(converter.total(), 0);
}

TEST_F(ConverterTest, ToolThatQuitsEarlyDiscardsTheAnnouncedInput) {
  const std::string garbage = path("garbage");
  // 200000 bytes are more than the 65536 a Linux pipe holds by default, so the upload cannot just
  // sit in the pipe while sox gives up on it.
  writeFile(garbage, std::string(200000, 'g') + "NEXT");
  WAVToWAV converter("sox");
  Stream input(fopen(garbage.c_str(), "r"));
  converter.setInput(input.get());
  converter.addInput(200000);
  const char* block;
  std::string message = messageOf([&] {
    while (converter.nextBlock(&block) > 0) {
    }
  });
  EXPECT_EQ(message, "unexpected end of converter");
  char next[5] = {};
  // The error must leave the stream right behind the announced bytes, or the next reader of the
  // same connection would take leftover garbage for its own data.
  EXPECT_EQ(fread(next, 1, 4, input.get()), 4u);
  EXPECT_STREQ(next, "NEXT");
  while (converter.nextBlock(&block) > 0) {
  }
}

TEST_F(ConverterTest, ShortClientStreamIsReported) {
  WAVToWAV converter("sox");
  Stream input(fopen(path("cd.wav").c_str(), "r"));
  converter.setInput(input.get());
  // Far more than the roughly 44 KB of cd.wav, so the stream ends while the converter still waits
  // for announced bytes.
  converter.addInput(10000000);
  const char* block;
  EXPECT_EQ(messageOf([&] {
              while (converter.nextBlock(&block) > 0) {
              }
            }),
            "unexpected end of inStream");
  // After the error the converter can still be finished: the loop below has to come to an end
  // without throwing again.
  converter.inputDone();
  while (converter.nextBlock(&block) > 0) {
  }
}

TEST_F(ConverterTest, HeaderDescribesCDAudio) {
  WAVToWAV converter("sox");
  const std::string file = path("header.wav");
  Stream output(fopen(file.c_str(), "w+"));
  converter.writeHeader(output.get());
  // The stream is still open here, so the bytes are in the file only if writeHeader() does not
  // leave them in the stdio buffer.
  const std::string header = readFile(file);
  // The header before any sample: RIFF size 36 + 0, rate 0xAC44 = 44100, byte rate 0x02B110 =
  // 44100 * 4 = 176400, 4 bytes a frame, 16 bits, data size 0.
  const unsigned char expected[44] = {'R', 'I', 'F',  'F',  36,  0,   0,    0,    'W', 'A', 'V',
                                      'E', 'f', 'm',  't',  ' ', 16,  0,    0,    0,   1,   0,
                                      2,   0,   0x44, 0xAC, 0,   0,   0x10, 0xB1, 2,   0,   4,
                                      0,   16,  0,    'd',  'a', 't', 'a',  0,    0,   0,   0};
  // Must hold before memcmp reads 44 bytes from the string.
  ASSERT_EQ(header.size(), 44u);
  EXPECT_EQ(std::memcmp(header.data(), expected, 44), 0);
}

}  // namespace
}  // namespace emberd
