// Tests of Session: the info file, the track layout, uploads with their limits and errors, names
// that cannot reach through links, removals, and audio tracks.
#include <signal.h>

#include <functional>

#include "SpoolFixture.h"
#include "writing/WAVInfo.h"

namespace emberd {
namespace {

using namespace test_support;

// Each test opens sessions of the user anna and then compares two views of them: what the Session
// object reports, and what stands on disk under the spool. Files and links are often planted or
// changed directly on disk between calls.
class SessionTest : public SpoolFixture {
 protected:
  // With fresh false an existing session directory is taken up again with its counters; with fresh
  // true it is made anew and its old files are gone. The caller owns the session, so leaving the
  // scope or calling reset() ends it.
  std::unique_ptr<Session> open(const char* id, bool fresh = false) {
    return theStore().createSession(client_, "anna", id, fresh);
  }
  // Must match the store's layout of user, hyphen and id: open("s") works in anna-s under the
  // spool.
  std::string dirOf(const char* id) { return spool_ + "/anna-" + id; }

  // A member of the fixture, so it outlives the sessions that the test bodies hold as locals and
  // that were created with it.
  FakeClient client_{7};
};

// The counters must survive the session: they are checked first as text in the info file, then
// through a second Session that reads them back.
TEST_F(SessionTest, InfoFileRoundTrip) {
  {
    auto session = open("s");
    EXPECT_EQ(readFile(dirOf("s") + "/Emberd.info"), "");  // created empty
    Stream input(streamOf("hello"));
    session->putFile(input.get(), "a.txt", 5, 0644, 0);
    session->newTrack("iso", false);
  }
  // The 5 bytes count as one whole kilobyte, since sizes are rounded up. putFile opened track 1 by
  // itself and newTrack added the second, hence tracks=2.
  EXPECT_EQ(readFile(dirOf("s") + "/Emberd.info"), "sizeInKBytes=1\nfiles=1\ntracks=2\n");
  auto reopened = open("s");
  EXPECT_EQ(reopened->files(), 1);
  EXPECT_EQ(reopened->tracks(), 2);
  EXPECT_EQ(reopened->sizeInKBytes(), 1);
}

// Reading is lenient in form and strict in value. Keys match in any case, and blanks, a tab or a
// doubled equals sign may separate them from the number. Text, a negative or an overflowing number
// gives 0, while 2x gives its leading 2.
TEST_F(SessionTest, CorruptInfoFileLeavesCountersAtZero) {
  struct Case {
    const char* content;
    int files, tracks, size;
  } cases[] = {
      {"FILES = 3\ntracks==4\n# comment\n\nSizeInKBytes\t12\n", 3, 4, 12},
      {"files=abc\ntracks=\nsizeInKBytes=-5\nother=9\n", 0, 0, 0},
      {"files=99999999999999999999\ntracks=2x\n", 0, 2, 0},
      {"\x01\x02 garbage without newline", 0, 0, 0},
  };
  const std::string dir = root_ + "/info";
  makeDirectories(dir.c_str());
  for (const Case& c : cases) {
    writeFile(dir + "/Emberd.info", c.content);
    // Starting from -1 shows that readSessionInfo sets all three counters itself, even when a key
    // is absent from the file.
    int files = -1, tracks = -1, size = -1;
    Session::readSessionInfo(dir.c_str(), files, tracks, size);
    EXPECT_EQ(std::vector<int>({files, tracks, size}),
              std::vector<int>({c.files, c.tracks, c.size}))
        << c.content;
  }
  // A directory without an info file is an error, unlike one with an unreadable file. The two
  // readers word that error differently, and both texts are pinned here.
  const std::string empty = root_ + "/empty";
  makeDirectories(empty.c_str());
  int files, tracks, size;
  EXPECT_EQ(messageOf([&] { Session::readSessionInfo(empty.c_str(), files, tracks, size); }),
            "internal error: Cannot read sessionInfo.");
  EXPECT_EQ(messageOf([&] { Session::readSizeInKBytes(empty.c_str()); }),
            "internal error: can't read sessionInfo");
  EXPECT_FALSE(Session::isSessionDir(empty.c_str()));
  // The info file still holds the garbage of the last case, so it is the file's presence and not
  // its content that makes a session directory.
  EXPECT_TRUE(Session::isSessionDir(dir.c_str()));
}

// Tracks are numbered in one sequence whatever their kind, and a file or directory goes into the
// current data track, or into a new one if the current track is an image. Here a/b/c.txt and d
// share track 1, the image is 2 and e opens 3.
TEST_F(SessionTest, TrackLayout) {
  auto session = open("t");
  Stream input(streamOf("abc"));
  session->putFileStart("a/b/c.txt");
  session->putFileContinue(input.get(), 3);
  // A mode of -1 leaves the mode and times of the file alone.
  session->putFileEnd(-1, 0);
  session->mkdir("d", 0);
  EXPECT_EQ(readFile(dirOf("t") + "/track001/a/b/c.txt"), "abc");
  EXPECT_TRUE(pathExists(dirOf("t") + "/track001/d"));

  session->newTrack("image", false);
  session->mkdir("e", 0);  // a file after an image track opens a new data track
  EXPECT_TRUE(pathExists(dirOf("t") + "/track003/e"));
  EXPECT_FALSE(pathExists(dirOf("t") + "/track001/e"));
  // The first session has to end before the same directory is opened again.
  session.reset();

  auto reopened = open("t");
  // Numbering goes on from the three stored tracks: the image becomes 4 and f opens 5. If the
  // capital in Iso made it pass for a data track, f would land in track 4.
  reopened->newTrack("Iso", false);
  reopened->mkdir("f", 0);
  EXPECT_TRUE(pathExists(dirOf("t") + "/track005/f"));
  EXPECT_EQ(reopened->tracks(), 5);
}

// The tracks are planted on disk without the session's knowledge, so the walk must look in the
// directory and cannot rely on the track counter. It looks for consecutive numbers with any suffix
// and ends at the first one missing.
TEST_F(SessionTest, StoredTracksAreHandedOutInOrderUntilAGap) {
  auto session = open("w");
  const std::string dir = dirOf("w");
  makeDirectories((dir + "/track001").c_str());
  writeFile(dir + "/track003.wav", "");
  const FilePath* first = session->firstStoredTrack();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(first->cString()), dir + "/track001");
  // Track 2 is missing, so track 3 is not reached although it exists.
  EXPECT_EQ(session->nextStoredTrack(), nullptr);
  writeFile(dir + "/track002.iso", "");
  // firstStoredTrack starts the walk over; without this call nextStoredTrack would not begin from
  // track 1 again.
  ASSERT_NE(session->firstStoredTrack(), nullptr);
  EXPECT_EQ(std::string(session->nextStoredTrack()->cString()), dir + "/track002.iso");
  EXPECT_EQ(std::string(session->nextStoredTrack()->cString()), dir + "/track003.wav");
  EXPECT_EQ(session->nextStoredTrack(), nullptr);
}

// The limit is inclusive: 1048576 bytes are exactly 1 MB and pass, one byte more is refused. In
// both cases exactly the announced length must leave the stream, because the next command follows
// the data on the same connection.
TEST_F(SessionTest, SessionSizeLimitRefusesAndConsumesTheUpload) {
  config.maxMBytesPerSession = 1;
  struct Case {
    long long length;
    const char* message;
  } cases[] = {{1048576, ""}, {1048577, "session to big"}};
  for (const Case& c : cases) {
    // A fresh session for each case, or the 1024 KB of the first would already fill the limit for
    // the second.
    auto session = open("big", true);
    Stream input(streamOf(std::string(c.length, 'b') + "NEXT"));
    EXPECT_EQ(messageOf([&] { session->putFile(input.get(), "f", c.length, 0644, 0); }), c.message)
        << c.length;
    char next[5] = {};
    // NEXT stands for whatever follows the upload. Reading it here proves that neither too few nor
    // too many bytes were taken.
    EXPECT_EQ(fread(next, 1, 4, input.get()), 4u);
    EXPECT_STREQ(next, "NEXT") << c.length;
    EXPECT_LE(session->sizeInKBytes(), 1024);
  }
}

TEST_F(SessionTest, UploadErrorsKeepTheStreamInStep) {
  auto session = open("u");
  Stream input(streamOf("12345NEXT"));
  // No putFileStart came before, so the 5 bytes have nowhere to go, yet they are still read and
  // dropped before the error is raised.
  EXPECT_EQ(messageOf([&] { session->putFileContinue(input.get(), 5); }), "no open file");
  char next[5] = {};
  fread(next, 1, 4, input.get());
  EXPECT_STREQ(next, "NEXT");

  Stream shortInput(streamOf("abc"));
  // Ten bytes are announced and three arrive. The partial file is removed and neither counter
  // keeps any trace of it.
  EXPECT_EQ(messageOf([&] { session->putFile(shortInput.get(), "short", 10, 0644, 0); }),
            "unexpected end of inStream");
  EXPECT_FALSE(pathExists(dirOf("u") + "/track001/short")) << "a file that was cut off is gone";
  EXPECT_EQ(session->sizeInKBytes(), 0);
  EXPECT_EQ(session->files(), 0);
}

// A name the file system would refuse only at the end is refused before any byte: a component
// over NAME_MAX (255 bytes), or a path of PATH_MAX bytes or more.
TEST_F(SessionTest, NamesTheFileSystemCannotHoldAreRefusedBeforeAnyByte) {
  auto session = open("n");
  const std::string track = dirOf("n") + "/track001";
  const std::string longest(255, 'n');
  const std::string tooLong(256, 'n');
  // Each component has 200 characters and is valid by itself, so only the total is at fault: 21
  // rounds of 201 characters give 4221, and the final f makes 4222.
  std::string deep;
  while (deep.size() < 4096) deep += std::string(200, 'd') + "/";
  deep += "f";
  // The overlong component is tried as the last, the first and a later one, since a check of the
  // last alone would let the directories before it be made.
  const std::string names[] = {tooLong, tooLong + "/f", "a/" + tooLong, deep};
  for (const std::string& name : names) {
    const char* n = name.c_str();
    Stream input(streamOf("abcNEXT"));
    EXPECT_EQ(messageOf([&] { session->putFile(input.get(), n, 3, 0644, 0); }),
              "file name too long")
        << name.size();
    char next[5] = {};
    EXPECT_EQ(fread(next, 1, 4, input.get()), 4u);
    EXPECT_STREQ(next, "NEXT") << "the data is discarded";
    EXPECT_EQ(messageOf([&] { session->putFileStart(n); }), "file name too long");
    EXPECT_EQ(messageOf([&] { session->mkdir(n, 0); }), "file name too long");
    EXPECT_EQ(messageOf([&] { session->linkFile("/etc/passwd", n); }), "file name too long");
  }
  // The refused putFileStart calls must not leave a file half open, so there is nothing to end.
  EXPECT_EQ(messageOf([&] { session->putFileEnd(0644, 0); }), "no open file");
  std::vector<std::string> left;
  // Looks for the first component of each refused name: not even a parent directory such as a may
  // have been created. Names are cut to 10 characters to keep a failure message readable.
  for (const std::string& entry : {tooLong, std::string("a"), std::string(200, 'd')}) {
    if (pathExists(track + "/" + entry)) left.push_back(entry.substr(0, 10));
  }
  EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
  EXPECT_EQ(session->files(), 0);
  EXPECT_EQ(session->sizeInKBytes(), 0);

  Stream input(streamOf("abc"));
  // Exactly 255 characters are still allowed, for a file as well as for a directory below another.
  EXPECT_EQ(messageOf([&] { session->putFile(input.get(), longest.c_str(), 3, 0644, 0); }), "");
  EXPECT_EQ(messageOf([&] { session->mkdir(("dir/" + longest).c_str(), 0); }), "");
  EXPECT_EQ(readFile(track + "/" + longest), "abc") << "the refusals used up no track";
  EXPECT_TRUE(pathExists(track + "/dir/" + longest));
  EXPECT_EQ(session->tracks(), 1);
}

// All these names reduce to the track directory itself, and removing that would take every file of
// the track with it.
TEST_F(SessionTest, RemoveRefusesTheNamesOfTheTrackItself) {
  auto session = open("r");
  const std::string track = dirOf("r") + "/track001";
  Stream input(streamOf("abc"));
  session->putFile(input.get(), "d/keep", 3, 0644, 0);
  for (const char* name : {"", ".", "/", "./", "./.", "//", "/./"}) {
    EXPECT_EQ(messageOf([&] { session->remove(name); }), "invalid file name") << "<" << name << ">";
  }
  EXPECT_EQ(readFile(track + "/d/keep"), "abc");
  session->remove("d/.");  // names the directory d
  // d went with the call before, so this also shows that removing a name that no longer exists
  // raises no error.
  session->remove("d/keep");
  EXPECT_TRUE(pathExists(track));
}

TEST_F(SessionTest, PutFileEndSetsModeAndTimesOnlyWhenAsked) {
  auto session = open("m");
  session->putFileStart("x");
  session->putFileEnd(0640, 123456);
  struct stat status;
  ASSERT_EQ(stat((dirOf("m") + "/track001/x").c_str(), &status), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permission bits.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(status.st_mtime, 123456);
  EXPECT_EQ(status.st_atime, 123456);
  session->putFileStart("y");
  // The time is passed here too, but a mode of -1 switches off both settings, so y keeps the time
  // at which it was written.
  session->putFileEnd(-1, 123456);
  ASSERT_EQ(stat((dirOf("m") + "/track001/y").c_str(), &status), 0);
  EXPECT_NE(status.st_mtime, 123456);
}

// The session may remember directories it has already made, so an upload after a removal must not
// take them for granted. Both the direct parent and the one above it are removed in turn.
TEST_F(SessionTest, DirectoryRemovedBetweenUploadsIsMadeAgain) {
  auto session = open("d");
  const std::string track = dirOf("d") + "/track001";
  struct Step {
    const char* removed;  // removed before the upload, or null
    const char* name;
  };
  const Step steps[] = {
      {nullptr, "a/b/one"}, {"a/b", "a/b/two"}, {"a", "a/b/three"}, {nullptr, "a/b/four"}};
  for (const Step& step : steps) {
    if (step.removed) session->remove(step.removed);
    Stream input(streamOf("xyz"));
    session->putFile(input.get(), step.name, 3, 0644, 0);
    EXPECT_EQ(readFile(track + "/" + step.name), "xyz") << step.name;
  }
  EXPECT_FALSE(pathExists(track + "/a/b/one"));
  EXPECT_FALSE(pathExists(track + "/a/b/two"));
  // The counter keeps all four uploads although one and two are gone: removing their directories
  // does not lower it.
  EXPECT_EQ(session->files(), 4);
}

// Uploads go through handles of the directories they go into, kept from one file to the next.
// Each step changes the tree under a kept handle; the next upload must see the tree as it is.
TEST_F(SessionTest, KeptDirectoryHandlesFollowChangesOfTheTree) {
  const std::string exportDir = root_ + "/export";
  makeDirectories((exportDir + "/sub").c_str());
  auto session = open("h");
  const std::string track = dirOf("h") + "/track001";
  // Returns the error text, or an empty string if the file was stored, so each step can state its
  // outcome as a message.
  auto upload = [&](const char* name) {
    Stream input(streamOf("xyz"));
    return messageOf([&] { session->putFile(input.get(), name, 3, 0644, 0); });
  };
  struct Step {
    std::function<void()> change;
    const char* name;
    const char* message;  // of the upload after the change
  };
  // The steps share one tree and build on each other, so their order matters: b/two fails only
  // because the step's own change has just put a file where the directory b stood.
  const Step steps[] = {
      {[] {}, "a/one", ""},
      {[&] { session->remove("a"); }, "a/two", ""},
      // A link where the kept directory stood is not followed.
      {[&] {
         session->remove("a");
         session->linkFile((exportDir + "/sub").c_str(), "a");
       },
       "a/three", "file name contains link"},
      {[] {}, "b/one", ""},
      // A directory made where the next file goes is replaced by it, as a file would be.
      {[&] { session->mkdir("b/sub/deeper", 0); }, "b/sub", ""},
      // A file replaces the directory: nothing can go into it any more.
      {[&] { EXPECT_EQ(upload("b"), ""); }, "b/two", "cannot open file"},
      {[] {}, "c/d/one", ""},
      {[&] { session->remove("c"); }, "c/d/two", ""},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(upload(step.name), step.message) << step.name;
    if (*step.message == '\0') {
      EXPECT_EQ(readFile(track + "/" + step.name), "xyz") << step.name;
    }
  }
  EXPECT_FALSE(pathExists(track + "/a/one"));
  EXPECT_FALSE(pathExists(exportDir + "/sub/three"));
  EXPECT_FALSE(pathExists(track + "/c/d/one"));
  // The failed upload of b/two left the file b as it was.
  EXPECT_EQ(readFile(track + "/b"), "xyz");
}

// An upload that ends after its directory was removed and made again goes into the new one,
// by its name; one whose directory is gone leaves nothing and gives its kilobytes back.
TEST_F(SessionTest, UploadEndsInTheDirectoryThatStandsThen) {
  auto session = open("e");
  const std::string track = dirOf("e") + "/track001";
  Stream input(streamOf("abcdef"));
  session->putFileStart("a/b/one");
  session->putFileContinue(input.get(), 3);
  session->remove("a");
  session->mkdir("a/b", 0);
  // The directory in which the upload began is gone by now; the file is placed by its path
  // a/b/one, which leads to the new directory.
  session->putFileEnd(0644, 0);
  EXPECT_EQ(readFile(track + "/a/b/one"), "abc");

  session->putFileStart("a/b/two");
  session->putFileContinue(input.get(), 3);
  session->remove("a");
  EXPECT_EQ(messageOf([&] { session->putFileEnd(0644, 0); }),
            "cannot store file: No such file or directory")
      << "a file that found no place is not taken for stored";
  EXPECT_FALSE(pathExists(track + "/a"));
  // Only the first file counts. Its 3 bytes make one kilobyte, and the one taken for a/b/two has
  // been given back.
  EXPECT_EQ(session->files(), 1);
  EXPECT_EQ(session->sizeInKBytes(), 1);
}

// A session's handles end with it: a session made anew, or reopened (into a new data track),
// has its uploads in the directory that stands now.
TEST_F(SessionTest, ReopenedSessionUploadsIntoItsDirectoryAsItIsNow) {
  struct Case {
    bool fresh;
    const char* newFile;
    bool oldFileStays;
  } cases[] = {{true, "/track001/a/new", false}, {false, "/track002/a/new", true}};
  for (const Case& c : cases) {
    {
      // Opening with fresh true also clears what the previous case left, so both cases start with
      // just a/old in track 1.
      auto session = open("o", true);
      Stream input(streamOf("old"));
      session->putFile(input.get(), "a/old", 3, 0644, 0);
    }
    auto session = open("o", c.fresh);
    Stream input(streamOf("new"));
    session->putFile(input.get(), "a/new", 3, 0644, 0);
    EXPECT_EQ(readFile(dirOf("o") + c.newFile), "new") << c.fresh;
    EXPECT_EQ(pathExists(dirOf("o") + "/track001/a/old"), c.oldFileStays) << c.fresh;
  }
}

// The track walk of a burn leaves the session at the track it stopped at, and the next upload
// goes there, as it always has.
TEST_F(SessionTest, UploadAfterTheTrackWalkGoesToTheTrackItStoppedAt) {
  // One stream feeds the three uploads by length: 3 bytes for x, 3 for y and 5 for z.
  auto session = open("k");
  Stream input(streamOf("onetwothree"));
  session->putFile(input.get(), "x", 3, 0644, 0);
  session->newTrack("dir", false);
  session->putFile(input.get(), "y", 3, 0644, 0);
  // The walk stops at track 1, which makes it the current track again although track 2 is the
  // newest.
  ASSERT_NE(session->firstStoredTrack(), nullptr);
  session->putFile(input.get(), "z", 5, 0644, 0);
  EXPECT_EQ(readFile(dirOf("k") + "/track001/z"), "three");
  EXPECT_FALSE(pathExists(dirOf("k") + "/track002/z"));
}

// A link may be the last component of a name, where it is the object itself, but not one on the
// way to it. Otherwise a client could change the export area through its own session.
TEST_F(SessionTest, NamesCannotReachThroughLinks) {
  const std::string exportDir = root_ + "/export";
  makeDirectories((exportDir + "/sub").c_str());
  writeFile(exportDir + "/sub/file", "export");
  auto session = open("l");
  session->linkFile((exportDir + "/sub").c_str(), "dir/link");
  ASSERT_TRUE(pathExists(dirOf("l") + "/track001/dir/link"));
  // The file behind the link really exists, so a followed link would make remove succeed and the
  // checks after the loop would notice. The doubled slash in the mkdir case must not hide the link
  // either.
  struct Case {
    std::function<void(Session&)> operation;
    const char* what;
  } cases[] = {
      {[](Session& s) { s.putFileStart("dir/link/file"); }, "putFileStart"},
      {[](Session& s) { s.mkdir("dir//link/new", 0); }, "mkdir"},
      {[](Session& s) { s.remove("dir/link/file"); }, "remove"},
      {[](Session& s) { s.linkFile("/etc/passwd", "dir/link/evil"); }, "linkFile"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(messageOf([&] { c.operation(*session); }), "file name contains link") << c.what;
  }
  EXPECT_EQ(readFile(exportDir + "/sub/file"), "export");
  EXPECT_FALSE(pathExists(exportDir + "/sub/new"));
  EXPECT_FALSE(pathExists(exportDir + "/sub/evil"));

  // The link itself is replaced or removed, never followed.
  session->remove("dir/link");
  EXPECT_FALSE(pathExists(dirOf("l") + "/track001/dir/link"));
  EXPECT_EQ(readFile(exportDir + "/sub/file"), "export");
}

// A linked track points into the export area: appending to it ("putTrack continue") or
// filling it as a data track (when its source is a directory) would write there.
TEST_F(SessionTest, LinkedTracksAreNeverWrittenThrough) {
  const std::string exportDir = root_ + "/export";
  makeDirectories((exportDir + "/tree").c_str());
  writeFile(exportDir + "/disc.iso", "image");
  auto session = open("t");

  // This becomes track 1 as a link to the image, and storeTrack would append to the current track.
  session->linkTrack((exportDir + "/disc.iso").c_str(), "iso");
  Stream input(streamOf("abcNEXT"));
  EXPECT_EQ(messageOf([&] { session->storeTrack(input.get(), 3); }), "cannot store track");
  char next[5] = {};
  fread(next, 1, 4, input.get());
  EXPECT_STREQ(next, "NEXT") << "the announced bytes are consumed";
  EXPECT_EQ(readFile(exportDir + "/disc.iso"), "image");

  // Track 2 is now a link to a directory, which looks like a data track if the link is followed.
  // The upload must open track 3 instead.
  session->linkTrack((exportDir + "/tree").c_str(), "iso");
  Stream file(streamOf("data"));
  session->putFile(file.get(), "x.txt", 4, 0644, 0);
  session->mkdir("d", 0);
  EXPECT_FALSE(pathExists(exportDir + "/tree/x.txt"));
  EXPECT_FALSE(pathExists(exportDir + "/tree/d"));
  EXPECT_EQ(readFile(dirOf("t") + "/track003/x.txt"), "data");
  EXPECT_TRUE(pathExists(dirOf("t") + "/track003/d"));
}

TEST_F(SessionTest, RemoveSessionsDecidesWhetherTheDirectoryOutlivesTheSession) {
  for (bool remove : {false, true}) {
    config.removeSessions = remove;
    // The session is ended at once, since the setting shows only in what is left on disk
    // afterwards.
    open("r", true).reset();
    EXPECT_EQ(pathExists(dirOf("r") + "/Emberd.info"), !remove) << remove;
  }
}

}  // namespace
}  // namespace emberd

namespace emberd {
namespace {

using namespace test_support;

// Audio tracks are tested with real WAV files made by sox, one already in CD format and one that
// needs converting.
class SessionAudioTest : public SpoolFixture {
 protected:
  void SetUp() override {
    SpoolFixture::SetUp();
    // Writing to a pipe whose reader has ended then fails with an error instead of killing the
    // whole test process.
    signal(SIGPIPE, SIG_IGN);
    // The first file is CD audio, 44100 Hz in 16-bit stereo; the second has half the rate and one
    // channel. Each lasts 0.1 seconds.
    for (const char* command : {"sox -n -r 44100 -c 2 -b 16 %s/cd.wav synth 0.1 sine 440",
                                "sox -n -r 22050 -c 1 -b 16 %s/low.wav synth 0.1 sine 440"}) {
      char line[512];
      snprintf(line, sizeof line, command, root_.c_str());
      // A fatal failure in SetUp keeps the test body from running, so a missing sox shows up here
      // and not as a puzzling conversion error.
      ASSERT_EQ(system(line), 0) << line;
    }
  }
  FakeClient client_{9};
};

// A file already in CD format costs no space and is only linked, while another is converted into a
// file of the session. A source that cannot be opened uses up no track number, hence two tracks at
// the end.
TEST_F(SessionAudioTest, LinksCDAudioAndConvertsEverythingElse) {
  auto session = theStore().createSession(client_, "anna", "a", false);
  const std::string dir = spool_ + "/anna-a";
  session->linkTrack((root_ + "/cd.wav").c_str(), "wav");
  session->linkTrack((root_ + "/low.wav").c_str(), "wav");
  EXPECT_EQ(messageOf([&] { session->linkTrack((root_ + "/none.mp3").c_str(), "mp3"); }),
            "Cannot open track " + root_ + "/none.mp3 on the server");
  session->firstStoredTrack();  // completes the converted track

  struct stat status;
  // lstat looks at the entry itself; stat would follow the link and report a regular file for both
  // tracks.
  ASSERT_EQ(lstat((dir + "/track001.wav").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  ASSERT_EQ(lstat((dir + "/track002.wav").c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  WAVInfo converted((dir + "/track002.wav").c_str());
  EXPECT_TRUE(converted.isCDFormat());
  // The size in the header must agree with the file: 44 bytes of header and then the data, so the
  // header was completed after conversion.
  EXPECT_EQ(status.st_size, 44 + static_cast<off_t>(converted.dataSize));
  // 0.1 seconds are 4410 frames of 4 bytes, or 17640 bytes. The converter may differ by 400 bytes,
  // which is 100 frames.
  EXPECT_NEAR(converted.dataSize, 17640, 400);
  EXPECT_EQ(session->tracks(), 2);
}

TEST_F(SessionAudioTest, UploadedTrackPassesTheConverterPieceByPiece) {
  auto session = theStore().createSession(client_, "anna", "b", false);
  const std::string wav = readFile(root_ + "/low.wav");
  Stream input(streamOf(wav + "NEXT"));
  session->newTrack("wav", false);
  // The second piece takes the remainder, so no byte is lost when the size is odd.
  const long half = static_cast<long>(wav.size() / 2);
  session->storeTrack(input.get(), half);
  session->storeTrack(input.get(), static_cast<long>(wav.size()) - half);
  char next[5] = {};
  fread(next, 1, 4, input.get());
  EXPECT_STREQ(next, "NEXT");
  EXPECT_FALSE(pathExists(spool_ + "/anna-b/track001.wav")) << "named once converted";
  // Ends the conversion; only after this does the track stand under its final name and can be
  // read.
  session->closeAudioTrack();
  WAVInfo converted((spool_ + "/anna-b/track001.wav").c_str());
  EXPECT_TRUE(converted.isCDFormat());
  // The upload holds only about 4.4 KB of sound, so more than 17 can be reached only if the
  // converted data is counted.
  EXPECT_GT(session->sizeInKBytes(), 17);
}

}  // namespace
}  // namespace emberd
