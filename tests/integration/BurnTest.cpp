// The burn, copy and blank commands end to end: the real daemon drives the drive simulator's
// tools (and the real image builder), and the tests look at the replies, the simulated discs,
// the statistics files and the error mail.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/DaemonFixture.h"
#include "support/DriveSimulator.h"
#include "support/RunProgram.h"
#include "support/SearchPathPrefix.h"
#include "support/StandInMail.h"
#include "support/TestFiles.h"

namespace emberd {
namespace {

namespace fs = std::filesystem;
using test_support::DaemonTest;
using test_support::ProgramRun;
using test_support::ProtocolClient;
using test_support::readFile;
using test_support::Reply;
using test_support::runProgram;
using test_support::writeFile;

// A final newline adds no empty line and an empty text gives an empty vector, so callers can take
// the size of the result as the number of records in a statistics file.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

/// A WAV file in CD format (44100 Hz, 16 bit, stereo) holding `frames` frames of a ramp.
std::string cdWav(int frames) {
  // Appends the low `bytes` bytes of `value`, lowest byte first, as RIFF files store numbers. For
  // example 44100 (0xAC44) in four bytes becomes 44 AC 00 00.
  auto number = [](std::string& out, unsigned value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  // A frame is two channels of two bytes each, so 44100 frames give 176400 data bytes, one second
  // of sound.
  const unsigned dataBytes = static_cast<unsigned>(frames) * 4;
  std::string wav = "RIFF";
  // The RIFF size leaves out its own eight-byte head: "WAVE" (4), the format chunk (8 + 16) and
  // the head of the data chunk (8) make 36, and the samples follow.
  number(wav, 36 + dataBytes, 4);
  wav += "WAVEfmt ";
  // The format chunk is 16 bytes long: plain PCM (1), two channels, the sample rate, the bytes per
  // second (176400), the bytes per frame and the bits per sample. The field widths must add up to
  // these 16 bytes, or the data chunk is looked for in the wrong place.
  number(wav, 16, 4);
  number(wav, 1, 2);
  number(wav, 2, 2);
  number(wav, 44100, 4);
  number(wav, 44100 * 4, 4);
  number(wav, 4, 2);
  number(wav, 16, 2);
  wav += "data";
  number(wav, dataBytes, 4);
  // Each four-byte number is a whole frame: the ramp fills the low half, which is the left
  // channel, and the right channel stays zero. The mask makes the ramp start over after 16 bits:
  // frame 1771 holds 65527 and frame 1772 holds 65564 - 65536 = 28.
  for (int i = 0; i < frames; ++i) number(wav, static_cast<unsigned>(i * 37) & 0xFFFF, 4);
  return wav;
}

/// The drive simulator's set: readers first (drive0...), then writers. Every test gets its
/// own set in its own tree, built before the daemon scans the drives, and a stand-in "mail"
/// that records its arguments and its message.
class BurnTest : public DaemonTest {
 protected:
  void SetUp() override {
    // simulatorSet() is virtual, so a derived fixture changes the drives without repeating this
    // set-up. A failure here returns at once and the daemon is not started.
    ASSERT_EQ(simulator(simulatorSet()).status, 0);
    mailDir = tree.root / "mailbin";
    test_support::writeStandInMail(mailDir, test_support::MailRecording::everyMessage);
    test_support::SearchPathPrefix mailFirst(mailDir);
    DaemonTest::SetUp();
  }

  /// An ISO 9660 image (with Rock Ridge) holding one file "inside.txt" of `text`.
  fs::path isoHolding(const std::string& text) {
    fs::path source = tree.root / "source";
    writeFile(source / "inside.txt", text);
    fs::path iso = tree.root / "upload.iso";
    ProgramRun made =
        runProgram({"genisoimage", "-quiet", "-R", "-o", iso.string(), source.string()});
    // The ASSERT macros return without a value and so cannot be used in a function that returns
    // one. This is why the helpers here that return something check with EXPECT, and the test goes
    // on after a failure.
    EXPECT_EQ(made.status, 0) << made.output;
    return iso;
  }

  /// The arguments of "drivesim init": one reader, one DVD-capable writer, no robot.
  virtual std::vector<std::string> simulatorSet() const {
    // With readers numbered first, this set makes drive0 the reader and drive1 the writer, the
    // names used throughout the tests. An override with another number of readers shifts the
    // writers' names.
    return {"init", tree.simDir.string(), "--writers", "1", "--readers", "1"};
  }

  /// The test's own configuration lines, after the common ones.
  virtual std::vector<std::string> moreConfig() const { return {}; }

  /// The tray stays closed at the reservation, so that a disc put in beforehand is found at
  /// once.
  std::vector<std::string> extraConfig() const override {
    std::vector<std::string> lines = {"eMailOnError=admin@example.org", "waitForCD=1",
                                      "ejectOnReservation=off"};
    for (const std::string& line : moreConfig()) lines.push_back(line);
    return lines;
  }

  // Hands back the whole run without checking it, so callers have to look at the status
  // themselves.
  ProgramRun simulator(const std::vector<std::string>& arguments) const {
    return test_support::driveSimulator(tree.simDir, arguments);
  }

  /// Puts a blank disc of `kind` into the simulated drive `drive` ("drive1"...).
  void insert(const std::string& drive, const std::string& kind) {
    // A failed ASSERT leaves this helper only. The calling test is marked as failed but runs on
    // with its next line.
    ASSERT_TRUE(test_support::insertDisc(tree.simDir, drive, kind));
  }

  // The raw contents of the simulated disc, for example "drive1.img" for "drive1". isoinfo and the
  // verifier read it directly, without going through the daemon.
  fs::path image(const std::string& drive) const { return tree.simDir / (drive + ".img"); }

  /// A connected client with a new session holding the files of `files` (name, content).
  ProtocolClient sessionWith(const std::vector<std::pair<std::string, std::string>>& files) {
    // For each file the command line announces the size and exactly that many raw bytes follow,
    // for example "putFile readme.txt 25 644 0" and then 25 bytes. The reply is read before the
    // next file is sent, so replies and files stay in step. Names go into the line as they are,
    // without any encoding.
    ProtocolClient client = connectOk();
    EXPECT_EQ(client.command("newSession").final, "OK ");
    for (const auto& [name, content] : files) {
      client.sendLine("putFile " + name + " " + std::to_string(content.size()) + " 644 0");
      client.sendRaw(content);
      EXPECT_EQ(client.readReply().final, "OK file stored") << name;
    }
    return client;
  }

  /// A client whose new session holds one track of `type` with `data`.
  ProtocolClient sessionWithTrack(const std::string& type, const std::string& data) {
    // The same exchange as in sessionWith, a line with the size followed by the raw bytes, but
    // with the type of the track in place of a file name.
    ProtocolClient client = connectOk();
    EXPECT_EQ(client.command("newSession").final, "OK ");
    client.sendLine("putTrack " + type + " " + std::to_string(data.size()));
    client.sendRaw(data);
    EXPECT_EQ(client.readReply().final, "OK file stored") << logText();
    return client;
  }

  // Reads the file afresh at each call, so call it only once the job has answered or its end has
  // shown up in the log.
  std::vector<std::string> statistics(const char* name) const {
    return linesOf(readFile(tree.logDir / name));
  }

  /// The file list of the ISO 9660 file system in `imagePath` (isoinfo -f, Rock Ridge names).
  std::string isoFiles(const fs::path& imagePath) const {
    // The exit status is not looked at: callers search the output for a name, and print it when
    // the name is not there.
    return runProgram({"isoinfo", "-R", "-f", "-i", imagePath.string()}).output;
  }

  /// The verifier's verdict comparing `source` with the disc image.
  ProgramRun assay(const fs::path& source, const fs::path& imagePath) const {
    // Status 0 means that both sides agree. The environment variable points the verifier at this
    // test's own simulator directory.
    return runProgram(
        {std::string(EMBERD_BIN_DIR) + "/Assayer", source.string(), imagePath.string()},
        {{"EMBERD_SIM_DIR", tree.simDir.string()}});
  }

  fs::path sessionTrack(const std::string& id, const char* track) const {
    return tree.spoolDir / id / track;
  }

  fs::path mailDir;
};

// One file lies at the top and one in a directory, so that nested paths are covered too.
// MisreadingWriterTest depends on the exact text of readme.txt: "burn test" must occur in it once,
// 15 bytes from the start, and must not occur in notes.txt.
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"readme.txt", "Hello from the burn test\n"},
    {"docs/notes.txt", std::string(5000, 'n')},
};

/// The sessions line fields: date, time, user, two durations, bytes, kind, result.
std::vector<std::string> fields(const std::string& line) {
  // Runs of blanks count as one separator, so the padding of the columns does not matter. A blank
  // inside a value would add a word and shift the later ones, which is why the tests check the
  // number of words before they use an index.
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// ---- Data sessions ----------------------------------------------------------------------------

TEST_F(BurnTest, DataSessionOnTheFlyMakesAnIsoFileSystemAndRecordsStatistics) {
  insert("drive1", "cd-r");
  ProtocolClient client = sessionWith(kFiles);
  Reply reply = client.command("burnSession");
  ASSERT_EQ(reply.final, "OK cdrecord success") << logText();
  for (const char* hint : {"HINT writer reserved", "HINT CD detected", "HINT making image",
                           "HINT image ready", "HINT cdrecord started"}) {
    EXPECT_TRUE(reply.has(hint)) << hint;
  }

  std::string files = isoFiles(image("drive1"));
  EXPECT_NE(files.find("/readme.txt"), std::string::npos) << files;
  EXPECT_NE(files.find("/docs/notes.txt"), std::string::npos) << files;

  // One copy makes one line. The number of words is asserted before the fields are read by index.
  std::vector<std::string> sessions = statistics("sessions");
  ASSERT_EQ(sessions.size(), 1u);
  std::vector<std::string> words = fields(sessions[0]);
  ASSERT_EQ(words.size(), 8u) << sessions[0];
  EXPECT_TRUE(std::regex_match(words[0] + " " + words[1], std::regex(R"(\d{8} \d\d:\d\d:\d\d)")));
  EXPECT_GT(std::stoll(words[5]), 0) << "bytes written";
  // An ISO 9660 file system is written in sectors of 2048 bytes, so the byte count has to be a
  // whole multiple of that.
  EXPECT_EQ(std::stoll(words[5]) % 2048, 0);
  EXPECT_EQ(words[6], "S");
  EXPECT_EQ(words[7], "OK");
  std::vector<std::string> discs = statistics("CDinfos");
  ASSERT_EQ(discs.size(), 1u);
  // Only the end of the line is anchored: the columns before "unknown" are left open, and of the
  // four numbers it matters only that they are there.
  EXPECT_TRUE(std::regex_search(discs[0], std::regex(R"(unknown\s+R\s+\d+\s+\d+\s+\d+\s+\d+ OK$)")))
      << discs[0];
  EXPECT_FALSE(fs::exists(mailDir / "body0")) << "a written disc sends no mail";
}

// Blanks in the words a client describes itself with cannot make columns of their own in the
// statistics lines.
TEST_F(BurnTest, BlanksInUserAndSystemWordsStayInTheUserColumnOfTheStatistics) {
  insert("drive1", "cd-r");
  ProtocolClient client = connectOk();
  ASSERT_EQ(client.command("setProtocol 4").final, "OK ");  // arguments in percent encoding
  ASSERT_EQ(client.command("system lin%20ux pc").final, "OK ");
  ASSERT_EQ(client.command("user a%20b x%2000:00:00%20999%20INJ").final, "OK ");
  ASSERT_EQ(client.command("newSession").final, "OK ");
  client.sendLine("putFile readme.txt 5 644 0");
  client.sendRaw("hello");
  ASSERT_EQ(client.readReply().final, "OK file stored");
  ASSERT_EQ(client.command("burnSession").final, "OK cdrecord success") << logText();
  // The connects file is read further down, so the test first ends the connection and waits until
  // the log shows that the server side of it is gone.
  ASSERT_EQ(client.command("quit").final, "OK ");
  ASSERT_TRUE(client.closedByServer());
  ASSERT_TRUE(waitForLog("Server::~Server terminated"));

  // Made up of the first word of "system" and both words of "user", joined by dashes, with each
  // decoded blank turned into an underscore: "lin ux", "a b" and "x 00:00:00 999 INJ". The second
  // system word, "pc", does not appear.
  const std::string user = "lin_ux-a_b-x_00:00:00_999_INJ";
  std::vector<std::string> sessions = statistics("sessions");
  ASSERT_EQ(sessions.size(), 1u);
  std::vector<std::string> words = fields(sessions[0]);
  // Had the blanks been kept, the user would fill six words instead of one and the line would have
  // 13 words, with a forged time and number among them.
  ASSERT_EQ(words.size(), 8u) << sessions[0];
  EXPECT_EQ(words[2], user);
  EXPECT_EQ(words[7], "OK");
  std::vector<std::string> connects;
  // Lines of other connections may be in this file as well. The marker "INJ" picks out the one of
  // this client.
  for (const std::string& line : statistics("connects")) {
    if (line.find("INJ") != std::string::npos) connects.push_back(line);
  }
  ASSERT_EQ(connects.size(), 1u);
  words = fields(connects[0]);
  ASSERT_EQ(words.size(), 5u) << connects[0];
  EXPECT_EQ(words[2], user);
}

TEST_F(BurnTest, NonAsciiNamesStoredAsSingleBytesReachTheDisc) {
  insert("drive1", "cd-r");
  ProtocolClient client = connectOk();
  ASSERT_EQ(client.command("setProtocol 4").final, "OK ");
  ASSERT_EQ(client.command("newSession").final, "OK ");
  client.sendLine("putFile caf%E9.txt 5 644 0");  // useUTF8 is off: stored as one byte 0xE9
  client.sendRaw("hello");
  ASSERT_EQ(client.readReply().final, "OK file stored");
  ASSERT_EQ(client.command("setJoliet").final, "OK ");
  ASSERT_EQ(client.command("setRockRidge").final, "OK ");
  ASSERT_EQ(client.command("burnSession").final, "OK cdrecord success") << logText();
  std::string files = isoFiles(image("drive1"));
  // The hex escape ends at the dot, which is no hex digit, so the name searched for holds the
  // single byte 0xE9 and not its two-byte UTF-8 form.
  EXPECT_NE(files.find("/caf\xe9.txt"), std::string::npos) << files;
}

// Sets the daemon up to build the image as a file in the spool before writing, and to drop session
// data after the job.
class ImageFileBurnTest : public BurnTest {
 protected:
  std::vector<std::string> moreConfig() const override {
    return {"imageOnTheFly=off", "removeSessions=on"};
  }
};

TEST_F(ImageFileBurnTest, ImageFileIsWrittenVerifiedAndFreedAfterwards) {
  insert("drive1", "cd-r");
  ProtocolClient client = sessionWith(kFiles);
  ASSERT_EQ(client.command("setVerify").final, "OK ");
  Reply reply = client.command("burnSession");
  ASSERT_EQ(reply.final, "OK cdrecord success") << logText();
  EXPECT_TRUE(reply.has("HINT verifying"));
  EXPECT_NE(isoFiles(image("drive1")).find("/readme.txt"), std::string::npos);
  fs::path imageFile = tree.spoolDir / "cdimage0.iso";
  // The file itself stays and only its length goes to zero. The check for existence comes first
  // and is fatal because file_size throws for a missing file.
  ASSERT_TRUE(fs::exists(imageFile)) << "the writer's image file";
  EXPECT_EQ(fs::file_size(imageFile), 0u) << "removeSessions frees the image's spool space";
}

TEST_F(BurnTest, BuiltDiscPassesTheVerifier) {
  insert("drive1", "cd-r");
  ProtocolClient client = sessionWith(kFiles);
  ASSERT_EQ(client.command("burnSession").final, "OK cdrecord success") << logText();
  // The session is closed after the burn; its files stay in the spool for the comparison.
  std::vector<fs::path> tracks;
  // The session's directory name is not known to the test, so the whole spool tree is searched for
  // the directory of the first track. Exactly one may turn up, as only one session was made.
  for (const auto& entry : fs::recursive_directory_iterator(tree.spoolDir)) {
    if (entry.is_directory() && entry.path().filename() == "track001")
      tracks.push_back(entry.path());
  }
  ASSERT_EQ(tracks.size(), 1u);
  ProgramRun verdict = assay(tracks[0], image("drive1"));
  EXPECT_EQ(verdict.status, 0) << verdict.output;
}

// ---- Image and audio sessions -----------------------------------------------------------------

TEST_F(BurnTest, ImageSessionWritesTheUploadedImageAndIsVerified) {
  fs::path iso = isoHolding("image content\n");
  insert("drive1", "cd-r");
  // The image is sent as the one track of the session, byte for byte as genisoimage wrote it.
  ProtocolClient client = sessionWithTrack("iso", readFile(iso));
  ASSERT_EQ(client.command("setVerify").final, "OK ");
  Reply reply = client.command("burnSession");
  ASSERT_EQ(reply.final, "OK cdrecord success") << logText();
  EXPECT_FALSE(reply.has("HINT making image")) << "an image session builds no image";
  EXPECT_TRUE(reply.has("HINT verifying"));
  EXPECT_NE(isoFiles(image("drive1")).find("/inside.txt"), std::string::npos);
  // at() throws when there is no line or too few words, which the test framework reports as a
  // failure, where an unchecked index would be undefined.
  std::vector<std::string> words = fields(statistics("sessions").at(0));
  EXPECT_EQ(words.at(6), "I");
  EXPECT_EQ(words.at(7), "OK");
}

/// A writer whose discs read back wrongly: the verifier sees "burn test" changed wherever it
/// was written, as in the content of kFiles' readme.txt.
class MisreadingWriterTest : public BurnTest {
 protected:
  // Extends the set of BurnTest and does not replace it, so drive0 and drive1 keep their roles.
  std::vector<std::string> simulatorSet() const override {
    std::vector<std::string> arguments = BurnTest::simulatorSet();
    arguments.insert(arguments.end(), {"--misread", "burn test"});
    return arguments;
  }
};

TEST_F(MisreadingWriterTest, VerifiedDataSessionFailsWithTheCountOfVerifyErrors) {
  insert("drive1", "cd-r");
  ProtocolClient client = sessionWith(kFiles);
  ASSERT_EQ(client.command("setVerify").final, "OK ");
  Reply reply = client.command("burnSession");
  // Only readme.txt holds the misread words, hence one error for two files. The burn itself went
  // through: the error comes from the comparison afterwards.
  EXPECT_EQ(reply.final, "ERR 1 verify errors") << logText();
  EXPECT_TRUE(reply.has("HINT verifying"));
  // "Hello from the " is 15 characters long, so the first changed byte, the "b" of "burn", has
  // offset 15 counted from zero.
  EXPECT_TRUE(reply.has("Assayer error: contents differ: /readme.txt at byte 15"))
      << "the difference is 15 bytes into \"" << kFiles[0].second << "\"";
  std::vector<std::string> sessions = statistics("sessions");
  ASSERT_EQ(sessions.size(), 1u);
  std::vector<std::string> words = fields(sessions[0]);
  ASSERT_EQ(words.size(), 8u) << sessions[0];
  EXPECT_EQ(words[6], "S");
  // The result column carries the text of the error reply without "ERR" and with underscores for
  // the blanks, so that it stays a single word.
  EXPECT_EQ(words[7], "1_verify_errors");
  std::vector<std::string> discs = statistics("CDinfos");
  ASSERT_EQ(discs.size(), 1u);
  EXPECT_TRUE(
      std::regex_search(discs[0], std::regex(R"( R\s+\d+\s+\d+\s+\d+\s+\d+ 1_verify_errors$)")))
      << discs[0];
  EXPECT_NE(readFile(mailDir / "body0").find(" S 1_verify_errors"), std::string::npos)
      << "the failed copy is mailed";
  EXPECT_NE(isoFiles(image("drive1")).find("/readme.txt"), std::string::npos)
      << "the disc itself holds what was written";
}

TEST_F(MisreadingWriterTest, VerifiedImageSessionFailsWithTheVerifiersVerdict) {
  // The content has to include "burn test", or the simulated writer would read the disc back
  // unchanged and the verification would pass.
  fs::path iso = isoHolding("the burn test image\n");
  insert("drive1", "cd-r");
  ProtocolClient client = sessionWithTrack("iso", readFile(iso));
  ASSERT_EQ(client.command("setVerify").final, "OK ");
  Reply reply = client.command("burnSession");
  EXPECT_TRUE(std::regex_match(reply.final, std::regex("ERR verify failed: 1 difference in .+")))
      << reply.final << "\n"
      << logText();
  std::vector<std::string> words = fields(statistics("sessions").at(0));
  ASSERT_EQ(words.size(), 8u);
  EXPECT_EQ(words[6], "I");
  // rfind with position 0 asks whether the text starts with this prefix. What follows "in" is left
  // open here, as in the pattern for the reply.
  EXPECT_EQ(words[7].rfind("verify_failed:_1_difference_in_", 0), 0u) << words[7];
}

TEST_F(BurnTest, AudioSessionIsWrittenAsAudioAndNotVerified) {
  insert("drive1", "cd-r");
  // 44100 frames are 75 audio sectors of 588 frames each, so the track ends on a sector boundary.
  ProtocolClient client = sessionWithTrack("wav", cdWav(44100));
  ASSERT_EQ(client.command("setVerify").final, "OK ");
  Reply reply = client.command("burnSession");
  ASSERT_EQ(reply.final, "OK cdrecord success") << logText();
  EXPECT_FALSE(reply.has("HINT verifying")) << "audio sessions are not verified";
  std::string state = readFile(tree.simDir / "drive1.state");
  EXPECT_NE(state.find(" audio "), std::string::npos) << state;
  // An audio track is recorded with the same kind letter as an uploaded ISO image.
  EXPECT_EQ(fields(statistics("sessions").at(0)).at(6), "I");
}

TEST_F(BurnTest, DvdMediaAreWrittenWithTheDvdTool) {
  for (const char* medium : {"DVD+RW", "DVD+R"}) {
    // One side of the comparison is made a std::string because comparing two char pointers would
    // compare addresses and not the texts.
    insert("drive1", medium == std::string("DVD+RW") ? "dvd+rw" : "dvd+r");
    ProtocolClient client = sessionWith(kFiles);
    ASSERT_EQ(client.command(std::string("setMedium ") + medium).final, "OK ") << logText();
    Reply reply = client.command("burnSession");
    ASSERT_EQ(reply.final, "OK cdrecord success") << medium << "\n" << logText();
    EXPECT_TRUE(reply.has("HINT growisofs started")) << medium;
    EXPECT_FALSE(reply.has("HINT making image")) << "the DVD tool builds the file system itself";
    std::string files = isoFiles(image("drive1"));
    EXPECT_NE(files.find("/docs/notes.txt"), std::string::npos) << medium << "\n" << files;
    // Takes the written disc out so that the next round starts with an empty drive.
    ASSERT_EQ(simulator({"remove", "drive1"}).status, 0);
  }
  std::vector<std::string> sessions = statistics("sessions");
  ASSERT_EQ(sessions.size(), 2u);
  for (const std::string& line : sessions) EXPECT_EQ(fields(line).at(7), "OK") << line;
}

// ---- Copies, multi-session and offline burning ------------------------------------------------

class RobotBurnTest : public BurnTest {
 protected:
  // The test with this set inserts no disc by hand: "--autoload" has the simulator supply a blank
  // CD-R for each of the copies.
  std::vector<std::string> simulatorSet() const override {
    return {"init", tree.simDir.string(), "--writers", "1", "--readers", "1", "--autoload", "cd-r"};
  }
};

TEST_F(RobotBurnTest, ThreeCopiesAreLoggedOneByOneAndAnsweredOnce) {
  ProtocolClient client = sessionWith(kFiles);
  ASSERT_EQ(client.command("setCopies 3").final, "OK ");
  Reply reply = client.command("burnSession");
  ASSERT_EQ(reply.final, "OK cdrecord success") << logText();
  for (int copy = 1; copy <= 3; ++copy) {
    EXPECT_TRUE(waitForLog("cdrecord success (copy " + std::to_string(copy) + ")", 0)) << copy;
  }
  EXPECT_EQ(statistics("sessions").size(), 3u);
  EXPECT_EQ(statistics("CDinfos").size(), 3u);
  // A surplus reply from one of the copies would be read here in place of the answer to "noop" and
  // show up as a wrong final line or as extra lines.
  Reply next = client.command("noop");
  EXPECT_EQ(next.final, "OK ");
  // The message, and with it at(0), is evaluated only when the check fails, that is when there is
  // at least one line. With an empty list it would throw.
  EXPECT_TRUE(next.lines.empty()) << "one reply for the whole job: " << next.lines.at(0);
}

class MultiSessionBurnTest : public BurnTest {
 protected:
  // Names another image builder for this fixture alone; the other tests keep the one from the
  // common configuration.
  std::vector<std::string> moreConfig() const override { return {"mkisofsPath=mkisofs-sim"}; }
};

TEST_F(MultiSessionBurnTest, SecondSessionAddsToTheOpenDisc) {
  insert("drive1", "cd-r");
  {
    ProtocolClient first = sessionWith({{"first.txt", "one\n"}});
    ASSERT_EQ(first.command("burnSession multi").final, "OK cdrecord success") << logText();
  }
  // Loads the disc that was just written and does not insert a new one, because the second session
  // has to meet the first one on it. The state must still say "closed=no", or nothing could be
  // added.
  ASSERT_EQ(simulator({"load", "drive1"}).status, 0);
  std::string state = readFile(tree.simDir / "drive1.state");
  ASSERT_NE(state.find("closed=no"), std::string::npos) << state;

  ProtocolClient second = sessionWith({{"second.txt", "two\n"}});
  Reply reply = second.command("burnSession multi");
  ASSERT_EQ(reply.final, "OK cdrecord success") << logText();
  // Both names have to appear in one listing: the file system of the second session takes over the
  // files of the first.
  std::string files = isoFiles(image("drive1"));
  EXPECT_NE(files.find("/first.txt"), std::string::npos) << files;
  EXPECT_NE(files.find("/second.txt"), std::string::npos) << files;
}

TEST_F(BurnTest, OfflineBurnAnswersAtTheReservationAndFinishesAlone) {
  insert("drive1", "cd-r");
  ProtocolClient client = sessionWith(kFiles);
  Reply reply = client.command("burnSession offline");
  EXPECT_EQ(reply.final, "OK burning offline");
  // The reply has already been given at the reservation and says nothing about the outcome, so the
  // log is the sign that the disc is written and the statistics can be read.
  EXPECT_TRUE(waitForLog("cdrecord success")) << logText();
  // The job has ended: whatever it would have sent is already on its way.
  EXPECT_FALSE(client.readLine(100).has_value()) << "a detached job sends nothing more";
  std::vector<std::string> sessions = statistics("sessions");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(fields(sessions[0]).at(7), "OK");
}

TEST_F(BurnTest, ReserveWriterOfflineAnswersAtOnce) {
  insert("drive1", "cd-r");
  ProtocolClient client = sessionWith(kFiles);
  // Unlike "offline", this form does not even wait for the reservation, and its reply differs
  // accordingly.
  EXPECT_EQ(client.command("burnSession --reserveWriterOffline").final,
            "OK reserving and burning offline");
  EXPECT_TRUE(waitForLog("cdrecord success")) << logText();
  EXPECT_NE(isoFiles(image("drive1")).find("/readme.txt"), std::string::npos);
}

// ---- Failures -----------------------------------------------------------------------------------

TEST_F(BurnTest, EmptySessionIsRefusedAndFreesTheWriter) {
  insert("drive1", "cd-r");
  ProtocolClient client = connectOk();
  ASSERT_EQ(client.command("newSession").final, "OK ");
  EXPECT_EQ(client.command("burnSession").final, "ERR empty session");
  EXPECT_EQ(client.command("burnSession").final, "ERR no open session")
      << "the session is closed after the job";
  EXPECT_NE(readFile(tree.simDir / "drive1.state").find("tray=open"), std::string::npos)
      << "a failed job opens the tray of a writer holding a disc";
  // The same disc goes back in. The refused job has written nothing to it, so the next client can
  // burn it, which also shows that the writer was given back while the first client is still
  // connected.
  ASSERT_EQ(simulator({"load", "drive1"}).status, 0);
  ProtocolClient next = sessionWith(kFiles);
  EXPECT_EQ(next.command("burnSession").final, "OK cdrecord success") << logText();
}

TEST_F(BurnTest, WrittenDiscIsRefusedWithWarnIfNotEmptyAndMailed) {
  insert("drive1", "cd-r");
  {
    ProtocolClient first = sessionWith(kFiles);
    ASSERT_EQ(first.command("burnSession").final, "OK cdrecord success") << logText();
  }
  ASSERT_EQ(simulator({"load", "drive1"}).status, 0);
  ProtocolClient client = sessionWith(kFiles);
  ASSERT_EQ(client.command("setWarnIfNotEmpty").final, "OK ");
  EXPECT_EQ(client.command("burnSession").final, "ERR medium is not empty");
  EXPECT_NE(readFile(tree.simDir / "drive1.state").find("tray=open"), std::string::npos)
      << "ejectOnDone opens the tray of a failed job";

  std::vector<std::string> sessions = statistics("sessions");
  // A refused job is recorded too: the first line belongs to the successful burn and the second to
  // the refusal.
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(fields(sessions[1]).at(7), "medium_is_not_empty");
  EXPECT_EQ(statistics("CDinfos").size(), 2u);
  // One argument per line: the subject option, the subject and the address from extraConfig. As
  // this is the first recorded mail, the successful burn before it sent none.
  EXPECT_EQ(readFile(mailDir / "args0"), "-s\nCD-Writer-Error\nadmin@example.org\n");
  EXPECT_TRUE(std::regex_match(readFile(mailDir / "body0"),
                               std::regex(R"(\d{8} \d\d:\d\d:\d\d \S+ S medium_is_not_empty\n)")))
      << readFile(mailDir / "body0");
}

TEST_F(BurnTest, ClientCancelsTheWaitForAMedium) {
  ProtocolClient client = sessionWith(kFiles);
  client.sendLine("burnSession");
  std::optional<std::string> line;
  // Skips the lines up to the reservation. The left side of && guards the dereference, and an
  // empty `line` after the loop means that the connection ended or the wait timed out, which the
  // next check turns into a failure.
  while ((line = client.readLine()) && *line != "HINT writer reserved") {
  }
  ASSERT_TRUE(line.has_value());
  // No disc was inserted, so the job is still waiting. The line does two things: it ends the wait
  // and is then carried out itself, so the reply of the burn comes first and that of "noop"
  // second.
  client.sendLine("noop");
  Reply reply = client.readReply();
  EXPECT_EQ(reply.final, "ERR reservation cancelled");
  EXPECT_EQ(client.readReply().final, "OK ") << "the cancelling line is the next command";
  EXPECT_TRUE(statistics("sessions").empty()) << "a failed reservation records no copy";
}

/// Commands may be apart by at most a second while a session is open.
class SilentBurnTest : public BurnTest {
 protected:
  std::vector<std::string> moreConfig() const override { return {"sessionIdleTimeout=1"}; }
};

TEST_F(SilentBurnTest, AClientWhoseBurnWaitsForADiscIsNotIdle) {
  ProtocolClient client = sessionWith(kFiles);
  client.sendLine("burnSession");
  std::optional<std::string> line;
  while ((line = client.readLine()) && *line != "HINT writer reserved") {
  }
  ASSERT_TRUE(line.has_value());
  // The job waits for a disc for longer than the silence allowed between commands.
  const auto waited = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  // Reads during the 2.5 seconds instead of sleeping, so that an error reply sent at any moment of
  // the wait is noticed. Other lines, and reads that bring nothing, are passed over.
  while (std::chrono::steady_clock::now() < waited) {
    line = client.readLine(100);
    ASSERT_FALSE(line && line->rfind("ERR", 0) == 0) << *line;
  }
  // The job must still be alive to find this disc; its success shows that the idle limit of one
  // second did not end the session.
  insert("drive1", "cd-r");
  EXPECT_EQ(client.readReply().final, "OK cdrecord success") << logText();
}

// ---- Queues ---------------------------------------------------------------------------------

class TwoWriterBurnTest : public BurnTest {
 protected:
  // With one reader the two writers are drive1 and drive2.
  std::vector<std::string> simulatorSet() const override {
    return {"init", tree.simDir.string(), "--writers", "2", "--readers", "1"};
  }
  /// Room in the spool store for the sessions of three clients at once.
  std::vector<std::string> moreConfig() const override { return {"maxOpenSessions=4"}; }
};

/// Reads lines until `wanted` arrives; false at the end of the connection or on time-out.
bool readUntil(ProtocolClient& client, const std::string& wanted) {
  // Lines before `wanted` are consumed, error replies among them, so a job that has failed shows
  // up only when the connection ends or the read times out. A later readReply starts right after
  // the wanted line.
  while (std::optional<std::string> line = client.readLine()) {
    if (*line == wanted) return true;
  }
  return false;
}

TEST_F(TwoWriterBurnTest, ThirdClientIsRankedUntilAWriterIsGivenBack) {
  ProtocolClient first = sessionWith(kFiles);
  ProtocolClient second = sessionWith(kFiles);
  ProtocolClient third = sessionWith(kFiles);
  // Both writers are empty: the first two clients hold them while waiting for a medium.
  first.sendLine("burnSession");
  // Each client must hold its writer before the next one asks. Otherwise it would be open which of
  // the three gets the rank.
  ASSERT_TRUE(readUntil(first, "HINT writer reserved"));
  second.sendLine("burnSession");
  ASSERT_TRUE(readUntil(second, "HINT writer reserved"));
  third.sendLine("burnSession");
  ASSERT_TRUE(readUntil(third, "HINT rank 1")) << logText();

  // Any line cancels the wait for a disc, and the writer becomes free while the second client
  // keeps its own.
  first.sendLine("noop");
  EXPECT_EQ(first.readReply().final, "ERR reservation cancelled");
  ASSERT_TRUE(readUntil(third, "HINT writer reserved")) << "the freed writer goes to the third";
  // Both writers get a disc, because the second and the third client are now each waiting for one.
  insert("drive1", "cd-r");
  insert("drive2", "cd-r");
  EXPECT_EQ(third.readReply().final, "OK cdrecord success") << logText();
  EXPECT_EQ(second.readReply().final, "OK cdrecord success") << logText();
}

TEST_F(TwoWriterBurnTest, RankedClientCancelsItsWait) {
  ProtocolClient first = sessionWith(kFiles);
  ProtocolClient second = sessionWith(kFiles);
  ProtocolClient third = sessionWith(kFiles);
  first.sendLine("burnSession");
  ASSERT_TRUE(readUntil(first, "HINT writer reserved"));
  second.sendLine("burnSession");
  ASSERT_TRUE(readUntil(second, "HINT writer reserved"));
  third.sendLine("burnSession");
  ASSERT_TRUE(readUntil(third, "HINT rank 1"));
  third.sendLine("noop");
  // A client in the queue holds no writer yet, so the text differs from the "reservation
  // cancelled" of a client that waits for a disc.
  EXPECT_EQ(third.readReply().final, "ERR waiting for writer cancelled");
  EXPECT_EQ(third.readReply().final, "OK ");
  // The answers show that the other two still held their writers after the third client had left
  // the queue, and the cancelling leaves no job waiting at the end of the test.
  for (ProtocolClient* client : {&first, &second}) {
    client->sendLine("noop");
    EXPECT_EQ(client->readReply().final, "ERR reservation cancelled");
  }
}

// ---- Blanking -------------------------------------------------------------------------------

TEST_F(BurnTest, BlankModesFromTheCommandLine) {
  struct Case {
    const char* line;
    const char* mode;  // in the writer's command line
    bool succeeds;
  };
  // Maps the client's words to the option in the writer's command line. With several words the
  // first decides: "blank fast session" gives "blank=fast". Without a word the mode is "help",
  // which erases nothing and ends in an error.
  const Case cases[] = {
      {"blank all", "blank=all", true},
      {"blank fast session", "blank=fast", true},
      {"blank session", "blank=session", true},
      {"blank", "blank=help", false},
  };
  for (const Case& c : cases) {
    // Every case gets a disc of its own, so none depends on what the case before it did.
    insert("drive1", "cd-rw");
    ProtocolClient client = connectOk();
    Reply reply = client.command(c.line);
    if (c.succeeds) {
      EXPECT_EQ(reply.final, "OK cdrecord success") << c.line << "\n" << logText();
      EXPECT_TRUE(reply.has("HINT cdrecord started")) << c.line;
      EXPECT_TRUE(reply.has("HINT percentDone 100.000000")) << c.line;
    } else {
      EXPECT_TRUE(reply.err()) << c.line << ": " << reply.final;
    }
    // Checked for the failing case as well: the writing tool is run there too, with "blank=help".
    EXPECT_TRUE(waitForLog(c.mode)) << c.line;
  }
  EXPECT_TRUE(statistics("sessions").empty()) << "blanking writes no statistics";
}

TEST_F(BurnTest, BlankingErasesAWrittenRewritable) {
  insert("drive1", "cd-rw");
  {
    ProtocolClient writer = sessionWith(kFiles);
    ASSERT_EQ(writer.command("burnSession").final, "OK cdrecord success") << logText();
  }
  ASSERT_EQ(simulator({"load", "drive1"}).status, 0);
  ProtocolClient client = connectOk();
  ASSERT_EQ(client.command("blank fast").final, "OK cdrecord success") << logText();
  // The state file lists written tracks with "track=", so a blanked disc must have no such entry.
  EXPECT_EQ(readFile(tree.simDir / "drive1.state").find("track="), std::string::npos)
      << readFile(tree.simDir / "drive1.state");
}

// ---- Copying --------------------------------------------------------------------------------

class CopyTest : public BurnTest {
 protected:
  /// Puts a master CD holding `files` into the reader (drive0) and a blank CD-R into the
  /// writer. `runOutBlocks` zero blocks follow the file system on the master, as the padding
  /// of a track written from standard input does.
  void prepareMaster(int runOutBlocks = 0) {
    // Builds the master with the real image builder and puts it in as a pressed disc. A failed
    // ASSERT leaves only this helper, as in insert().
    fs::path source = tree.root / "master";
    writeFile(source / "master.txt", "the master's file\n");
    fs::path iso = tree.root / "master.iso";
    ASSERT_EQ(
        runProgram({"genisoimage", "-quiet", "-R", "-o", iso.string(), source.string()}).status, 0);
    // Opened for appending, so the file system stays in front; the default of 0 adds nothing. The
    // unnamed stream closes at the end of the statement, so the zeros are in the file before
    // insertDisc gets its path.
    std::ofstream(iso, std::ios::binary | std::ios::app) << std::string(runOutBlocks * 2048, '\0');
    ASSERT_TRUE(test_support::insertDisc(tree.simDir, "drive0", "cd-rom", iso.string()));
    insert("drive1", "cd-r");
  }
};

TEST_F(CopyTest, CopyWithTheWritingToolIsVerifiedAndRecorded) {
  prepareMaster();
  ProtocolClient client = connectOk();
  ASSERT_EQ(client.command("setVerify").final, "OK ");
  Reply reply = client.command("burnCopy");
  ASSERT_EQ(reply.final, "OK cdrecord success") << logText();
  // The message counts readers from one, so drive0 is "No. 1".
  EXPECT_TRUE(reply.has("INFO Please insert the master CD into the CD-ROM drive No. 1!"));
  EXPECT_TRUE(reply.has("HINT verifying"));
  EXPECT_NE(isoFiles(image("drive1")).find("/master.txt"), std::string::npos);
  std::vector<std::string> words = fields(statistics("sessions").at(0));
  // The fourth word is the first of the two durations. A copy works from a disc and not from
  // uploaded files, so it stays at zero.
  EXPECT_EQ(words.at(3), "00:00:00") << "no session was opened";
  EXPECT_EQ(words.at(6), "C");
  EXPECT_EQ(words.at(7), "OK");
}

// The 300 blocks are 614400 zero bytes that are on the master and not in the copy. A comparison
// over the full length of the master would fail on them.
TEST_F(CopyTest, AMasterLongerThanItsFileSystemPassesTheVerification) {
  // The copy holds the file system only; the master is read as far as its file system goes.
  prepareMaster(300);
  ProtocolClient client = connectOk();
  ASSERT_EQ(client.command("setVerify").final, "OK ");
  Reply reply = client.command("burnCopy");
  EXPECT_EQ(reply.final, "OK cdrecord success") << logText();
  EXPECT_TRUE(reply.has("HINT verifying"));
}

class CdrdaoCopyTest : public CopyTest {
 protected:
  std::vector<std::string> moreConfig() const override {
    return {"cdrdao=on", "cdrdaoPath=cdrdao-sim"};
  }
};

TEST_F(CdrdaoCopyTest, CopyWithTheCopyingTool) {
  prepareMaster();
  ProtocolClient client = connectOk();
  // The final reply keeps the wording "cdrecord success" although another tool made the copy, so
  // clients need not tell the two apart.
  ASSERT_EQ(client.command("burnCopy").final, "OK cdrecord success") << logText();
  EXPECT_NE(isoFiles(image("drive1")).find("/master.txt"), std::string::npos);
}

TEST_F(CdrdaoCopyTest, FailedCopyingToolFailsTheCopy) {
  insert("drive1", "cd-r");  // no master CD in the reader: the copying tool fails
  ProtocolClient client = connectOk();
  EXPECT_EQ(client.command("burnCopy").final, "ERR cdrdao failed") << logText();
  std::vector<std::string> sessions = statistics("sessions");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(fields(sessions[0]).at(6), "C");
  // A failed copy is recorded like a failed session, with the reply text as a single word, and is
  // mailed as well.
  EXPECT_EQ(fields(sessions[0]).at(7), "cdrdao_failed");
  EXPECT_TRUE(fs::exists(mailDir / "body0"));
  // Supplies the missing master and a new CD-R. The second attempt runs on the same connection, so
  // a reader, writer or queue place still held by the first would block it.
  prepareMaster();
  EXPECT_EQ(client.command("burnCopy").final, "OK cdrecord success")
      << "the devices and queue places were given back\n"
      << logText();
}

class NoReaderTest : public BurnTest {
 protected:
  std::vector<std::string> simulatorSet() const override {
    return {"init", tree.simDir.string(), "--writers", "1", "--readers", "0"};
  }
};

// The daemon finds no reader when it scans the drives, so the command is refused outright, without
// reserving a writer or asking for a disc.
TEST_F(NoReaderTest, CopyIsNotSupportedWithoutReaders) {
  ProtocolClient client = connectOk();
  EXPECT_EQ(client.command("burnCopy").final, "ERR not supported");
}

}  // namespace
}  // namespace emberd
