// Tests of the header readers of WAV, MP3 and Ogg Vorbis files.
#include <cstring>
#include <string>

#include "AudioFixture.h"
#include "writing/MP3Info.h"
#include "writing/OggInfo.h"
#include "writing/WAVInfo.h"

namespace emberd {
namespace {

using namespace test_support;

// Appends byte by byte, so zero bytes stay in the text, where a C string would end at the first
// one.
std::string bytes(std::initializer_list<int> values) {
  std::string text;
  for (int v : values) text += static_cast<char>(v);
  return text;
}

// Takes the lowest byte first and drops what does not fit in count bytes: 44100 in two bytes gives
// 0x44 0xAC.
std::string littleEndian(std::uint64_t value, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += static_cast<char>(value >> (8 * i));
  return text;
}

// Gives the 44 header bytes without any samples, whatever dataSize announces. The sample width
// follows from the frame: 4 * 8 / 2 = 16 bits for CD audio, 2 * 8 / 2 = 8 for the 8 bit stereo
// case. channels must not be 0.
std::string wavHeader(int format, int channels, int rate, int blockAlign, int dataSize) {
  return "RIFF" + littleEndian(dataSize + 36, 4) + "WAVEfmt " + littleEndian(16, 4) +
         littleEndian(format, 2) + littleEndian(channels, 2) + littleEndian(rate, 4) +
         littleEndian(rate * blockAlign, 4) + littleEndian(blockAlign, 2) +
         littleEndian(blockAlign * 8 / channels, 2) + "data" + littleEndian(dataSize, 4);
}

// Gives only the start of a page: the capture pattern, version 0, the header type and the granule
// position, then filler. In the header type 2 marks the first page of a stream and 4 the last.
std::string oggPage(int headerType, std::uint64_t granule) {
  return std::string("OggS", 4) + '\0' + static_cast<char>(headerType) + littleEndian(granule, 8) +
         "rest";
}

// 16 bytes in all: packet type, "vorbis", version, channels and rate. The rate starts at offset
// 12, so a cut after 13 bytes leaves one byte of it.
std::string vorbisIdentification(std::uint32_t version, int channels, int rate) {
  return bytes({1}) + "vorbis" + littleEndian(version, 4) + static_cast<char>(channels) +
         littleEndian(rate, 4);
}

class HeaderReaderTest : public AudioFiles {};

TEST_F(HeaderReaderTest, WAVHeaders) {
  struct Case {
    const char* what;
    std::string content;
    // Empty where the reader is expected to throw nothing.
    const char* message;
    bool cdFormat;
  } cases[] = {
      {"CD format", wavHeader(1, 2, 44100, 4, 1000), "", true},
      {"22050 Hz", wavHeader(1, 2, 22050, 4, 1000), "", false},
      {"mono", wavHeader(1, 1, 44100, 2, 1000), "", false},
      {"8 bit stereo", wavHeader(1, 2, 44100, 2, 1000), "", false},
      {"43 bytes", wavHeader(1, 2, 44100, 4, 0).substr(0, 43), "is not a WAV", false},
      {"no RIFF", "RIFX" + wavHeader(1, 2, 44100, 4, 0).substr(4), "is not a WAV", false},
      {"no WAVE", wavHeader(1, 2, 44100, 4, 0).replace(8, 4, "AVI "), "is not a WAV", false},
      {"floating point", wavHeader(3, 2, 44100, 8, 0), "has an invalid format", false},
  };
  for (const Case& c : cases) {
    const std::string file = path("case.wav");
    writeFile(file, c.content);
    // Stays false when the constructor throws, which is why the broken headers expect false as
    // well.
    bool cdFormat = false;
    EXPECT_EQ(messageOf([&] { cdFormat = WAVInfo(file.c_str()).isCDFormat(); }), c.message)
        << c.what;
    EXPECT_EQ(cdFormat, c.cdFormat) << c.what;
  }
  WAVInfo good(path("mono22k.wav").c_str());
  EXPECT_EQ(good.channels, 1);
  EXPECT_EQ(good.sampleRate, 22050u);
  // The integer division comes first: 5512 whole samples of 2 bytes, so 11024 and not 11025.
  EXPECT_EQ(good.dataSize, 22050u / 4 * 2);
  EXPECT_EQ(messageOf([&] { WAVInfo(path("missing").c_str()); }), "Cannot open " + path("missing"));
}

TEST_F(HeaderReaderTest, MP3Headers) {
  struct Case {
    const char* what;
    std::string content;
    const char* message;
    int bytesPerSecond;
  } cases[] = {
      {"MPEG-1 layer III index 9", bytes({0xFF, 0xFB, 0x90, 0x00}), "", 16000},
      {"after a tag", "ID3 tag" + bytes({0xFF, 0x12, 0xFF, 0xFB, 0x90}), "", 16000},
      {"0xFF 0xFF takes the next byte as bit rate", bytes({0xFF, 0xFF, 0xFB, 0x50}), "is not a MP3",
       0},
      {"bit rate index 15 skipped", bytes({0xFF, 0xFB, 0xF0, 0xFF, 0xFB, 0x10}), "", 4000},
      {"MPEG-2 layer III", bytes({0xFF, 0xF3, 0x80}), "", 8000},
      {"MPEG-1 layer I", bytes({0xFF, 0xFF, 0xE0}), "", 56000},
      {"MPEG-1 layer II free format", bytes({0xFF, 0xFD, 0x00}), "", 125},
      {"reserved layer", bytes({0xFF, 0xF9, 0x90}), "", 0},
      {"no frame", "just text", "is not a MP3", 0},
      {"header cut short", bytes({0xFF, 0xFB}), "is not a MP3", 0},
  };
  for (const Case& c : cases) {
    const std::string file = path("case.mp3");
    writeFile(file, c.content);
    // The -1 shows that the constructor never got as far as the fields; both numbers are compared
    // only where no message is expected.
    int bytesPerSecond = -1;
    int fileSize = -1;
    EXPECT_EQ(messageOf([&] {
                MP3Info info(file.c_str());
                bytesPerSecond = info.bytesPerSecond;
                fileSize = info.fileSize;
              }),
              c.message)
        << c.what;
    if (!*c.message) {
      EXPECT_EQ(bytesPerSecond, c.bytesPerSecond) << c.what;
      // The size is that of the whole file, with any tag or skipped bytes before the frame.
      EXPECT_EQ(fileSize, static_cast<int>(c.content.size())) << c.what;
    }
  }
  MP3Info real(path("tone.mp3").c_str());
  // The exact rate is lame's choice, so only its sign is checked.
  EXPECT_GT(real.bytesPerSecond, 0);
}

TEST_F(HeaderReaderTest, OggHeaders) {
  const std::string ident = vorbisIdentification(0, 2, 44100);
  struct Case {
    const char* what;
    std::string content;
    const char* message;
    // The position of the last page flagged as the end of the stream. A page without that flag
    // does not count (20 gives 0), nor does one cut off within its position, so 77 stands.
    std::int64_t granule;
  } cases[] = {
      {"last page", ident + oggPage(2, 10) + oggPage(0, 20) + oggPage(4, 88200), "", 88200},
      {"no flagged page", ident + oggPage(0, 20), "", 0},
      {"page before the header is not seen", oggPage(4, 5) + ident, "", 0},
      {"page cut short", ident + oggPage(4, 77) + std::string("OggS\0\4\1", 7), "", 77},
      {"no identification", "OggS and nothing", "no Vorbis identification header", 0},
      {"version 1", vorbisIdentification(1, 2, 44100), "unknown vorbis_version 1", 0},
      {"cut in the rate", ident.substr(0, 13), "Unexpected end of input stream", 0},
  };
  for (const Case& c : cases) {
    const std::string file = path("case.ogg");
    writeFile(file, c.content);
    std::int64_t granule = -1;
    EXPECT_EQ(messageOf([&] { granule = OggInfo(file.c_str()).granule; }), c.message) << c.what;
    if (!*c.message) {
      EXPECT_EQ(granule, c.granule) << c.what;
    }
  }
  // A long file is read only in its last 16 KB.
  writeFile(path("long.ogg"), ident + oggPage(4, 1) + std::string(20000, 'x') + oggPage(4, 2));
  // The page with position 1 lies more than 20000 bytes before the end and so outside that window,
  // while the identification is still found at the start of the file.
  EXPECT_EQ(OggInfo(path("long.ogg").c_str()).granule, 2);

  OggInfo real(path("tone.ogg").c_str());
  EXPECT_EQ(real.sampleRate, 22050);
  EXPECT_EQ(real.channels, 1);
  // The position counts samples of one channel: 22050 / 4 = 5512.
  EXPECT_EQ(real.granule, 22050 / 4);
  // Whole seconds, rounded down: 5512 / 22050 is 0.
  EXPECT_EQ(real.playSeconds(), 0);
}

}  // namespace
}  // namespace emberd
