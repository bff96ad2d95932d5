// Uploads are whole or absent: a file or track lies under a temporary name in the session
// directory until its last byte is in, a failed one leaves nothing and gives its kilobytes
// back, and a session that a crashed daemon left open is recovered when the next Store scans
// the spool.
#include <dirent.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "SpoolFixture.h"
#include "foundation/DirectoryHandle.h"

namespace emberd {
namespace {

using namespace test_support;

class UploadTest : public SpoolFixture {
 protected:
  std::unique_ptr<Session> open(const char* id) {
    return theStore().createSession(client_, "anna", id, false);
  }
  std::string dirOf(const char* id) const { return spool_ + "/anna-" + id; }

  /// The entries of a session directory that are the daemon's work in progress.
  static std::vector<std::string> temporariesIn(const std::string& dir) {
    std::vector<std::string> names;
    DirectoryHandle handle = openDirectory(dir.c_str());
    while (dirent* entry = handle ? readdir(handle.get()) : nullptr) {
      if (std::string(entry->d_name).rfind(Session::kTemporaryPrefix, 0) == 0) {
        names.push_back(entry->d_name);
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  FakeClient client_{5};
};

TEST_F(UploadTest, FileGetsItsNameOnlyAtItsEnd) {
  auto session = open("f");
  const std::string dir = dirOf("f");
  Stream input(streamOf("abc"));
  session->putFileStart("a/f.txt");
  session->putFileContinue(input.get(), 3);

  EXPECT_FALSE(pathExists(dir + "/track001/a/f.txt"));
  EXPECT_EQ(readFile(dir + "/.unfinished-upload"), "abc");
  EXPECT_EQ(session->files(), 0);
  EXPECT_EQ(theStore().sizeInKBytes(), 1);
  EXPECT_EQ(messageOf([&] { session->refuseUnfinishedUploads(); }),
            "session holds an unfinished upload: a/f.txt");

  session->putFileEnd(0640, 1000);
  EXPECT_EQ(readFile(dir + "/track001/a/f.txt"), "abc");
  struct stat status;
  ASSERT_EQ(stat((dir + "/track001/a/f.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(status.st_mtime, 1000);
  EXPECT_EQ(temporariesIn(dir), std::vector<std::string>{".unfinished-session"});
  EXPECT_EQ(session->files(), 1);
  EXPECT_EQ(messageOf([&] { session->refuseUnfinishedUploads(); }), "");
}

TEST_F(UploadTest, FailedUploadLeavesNothingAndGivesItsKilobytesBack) {
  struct Case {
    const char* what;
    std::function<void(Session&, FILE*)> upload;
    const char* message;
  } cases[] = {
      {"cut off", [](Session& s, FILE* in) { s.putFile(in, "f.bin", 90000, 0644, 0); },
       "unexpected end of inStream"},
      {"too big", [](Session& s, FILE* in) { s.putFile(in, "f.bin", 3 << 20, 0644, 0); },
       "session to big"},
      {"piece cut off",
       [](Session& s, FILE* in) {
         s.putFileStart("f.bin");
         s.putFileContinue(in, 40000);
         s.putFileContinue(in, 40000);
       },
       "unexpected end of inStream"},
  };
  config.maxMBytesPerSession = 2;
  auto session = open("x");
  Stream whole(streamOf("kept"));
  session->putFile(whole.get(), "kept.txt", 4, 0644, 0);
  for (const Case& c : cases) {
    Stream input(streamOf(std::string(50000, 'z')));
    EXPECT_EQ(messageOf([&] { c.upload(*session, input.get()); }), c.message) << c.what;
    EXPECT_FALSE(pathExists(dirOf("x") + "/track001/f.bin")) << c.what;
    EXPECT_EQ(temporariesIn(dirOf("x")), std::vector<std::string>{".unfinished-session"}) << c.what;
    EXPECT_EQ(session->sizeInKBytes(), 1) << c.what;
    EXPECT_EQ(theStore().sizeInKBytes(), 1) << c.what;
    EXPECT_EQ(session->files(), 1) << c.what;
  }
  session.reset();  // an upload never ended by the client is not whole either
  auto reopened = open("x");
  Stream input(streamOf("abc"));
  reopened->putFileStart("open.txt");
  reopened->putFileContinue(input.get(), 3);
  reopened.reset();
  EXPECT_FALSE(pathExists(dirOf("x") + "/track002/open.txt"));
  EXPECT_EQ(readFile(dirOf("x") + "/Emberd.info"), "sizeInKBytes=1\nfiles=1\ntracks=2\n");
  EXPECT_TRUE(temporariesIn(dirOf("x")).empty());
}

// An input stream that calls `watch` before it gives its bytes: a look at the spool while
// the upload is on its way.
FileHandle watchedStreamOf(std::string content, std::function<void()> watch) {
  struct Source {
    std::string content;
    std::function<void()> watch;
    size_t offset = 0;
  };
  cookie_io_functions_t functions{};
  functions.read = [](void* cookie, char* buffer, size_t size) -> ssize_t {
    Source& source = *static_cast<Source*>(cookie);
    source.watch();
    const size_t n = std::min(size, source.content.size() - source.offset);
    source.content.copy(buffer, n, source.offset);
    source.offset += n;
    return static_cast<ssize_t>(n);
  };
  functions.close = [](void* cookie) {
    delete static_cast<Source*>(cookie);
    return 0;
  };
  return FileHandle(fopencookie(new Source{std::move(content), std::move(watch)}, "r", functions));
}

// A file that comes in one command under a new name has no name at all, not even the
// temporary's, until it is whole: a crash at any moment leaves nothing of it to recover.
TEST_F(UploadTest, OneCommandUploadHasNoNameUntilItIsWhole) {
  auto session = open("u");
  const std::string dir = dirOf("u");
  Stream first(streamOf("1"));
  session->putFile(first.get(), "a/first.txt", 1, 0644, 0);
  std::vector<std::string> temporaries;
  bool named = true;
  Stream input(watchedStreamOf("abc", [&] {
    temporaries = temporariesIn(dir);
    named = pathExists(dir + "/track001/a/u.txt");
  }));
  session->putFile(input.get(), "a/u.txt", 3, 0640, 1000);

  EXPECT_EQ(temporaries, std::vector<std::string>{".unfinished-session"});
  EXPECT_FALSE(named);
  EXPECT_EQ(readFile(dir + "/track001/a/u.txt"), "abc");
  struct stat status;
  ASSERT_EQ(stat((dir + "/track001/a/u.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(status.st_mtime, 1000);
  EXPECT_EQ(session->files(), 2);
  EXPECT_EQ(theStore().sizeInKBytes(), 2);
}

// A putFile over a name that stands, known to the Session or made behind its back (a file or
// a directory with its tree), leaves the new file whole under it and nothing else.
TEST_F(UploadTest, OneCommandUploadOverAStandingNameReplacesItWhole) {
  struct Case {
    const char* what;
    const char* id;
    const char* first;  // the first upload, which has the Session read its directory's names
    std::function<void(const std::string& track)> behindTheBack;
  } cases[] = {
      {"uploaded before", "r1", "d/x.txt", [](const std::string&) {}},
      {"file made behind the session's back", "r2", "d/y.txt",
       [](const std::string& track) { writeFile(track + "/d/x.txt", "other"); }},
      {"directory made behind the session's back", "r3", "d/y.txt",
       [](const std::string& track) {
         makeDirectories((track + "/d/x.txt/sub").c_str());
         writeFile(track + "/d/x.txt/sub/f", "f");
       }},
  };
  for (const Case& c : cases) {
    auto session = open(c.id);
    const std::string dir = session->dir().cString();
    Stream old(streamOf("old"));
    session->putFile(old.get(), c.first, 3, 0644, 0);
    c.behindTheBack(dir + "/track001");
    Stream input(streamOf("brand new"));
    session->putFile(input.get(), "d/x.txt", 9, 0600, 2000);
    EXPECT_EQ(readFile(dir + "/track001/d/x.txt"), "brand new") << c.what;
    struct stat status;
    ASSERT_EQ(stat((dir + "/track001/d/x.txt").c_str(), &status), 0) << c.what;
    EXPECT_EQ(status.st_mode & 07777, 0600u) << c.what;
    EXPECT_EQ(status.st_mtime, 2000) << c.what;
    EXPECT_EQ(temporariesIn(dir), std::vector<std::string>{".unfinished-session"}) << c.what;
    EXPECT_EQ(session->files(), 2) << c.what;
  }
}

// A continued image that fails goes as a whole, and its number is taken by the next track,
// so that the track walk meets no gap.
TEST_F(UploadTest, FailedTrackGoesWholeAndFreesItsNumber) {
  auto session = open("i");
  const std::string dir = dirOf("i");
  Stream input(streamOf(std::string(3000, 'i')));
  session->newTrack("iso", false);
  session->storeTrack(input.get(), 2000);
  EXPECT_EQ(readFile(dir + "/track001.iso"), std::string(2000, 'i'));
  EXPECT_EQ(messageOf([&] { session->storeTrack(input.get(), 5000); }),
            "unexpected end of inStream");
  EXPECT_FALSE(pathExists(dir + "/track001.iso"));
  EXPECT_EQ(temporariesIn(dir), std::vector<std::string>{".unfinished-session"});
  EXPECT_EQ(theStore().sizeInKBytes(), 0);
  EXPECT_EQ(messageOf([&] { session->storeTrack(input.get(), 0); }), "cannot store track");

  Stream next(streamOf("data"));
  session->putFile(next.get(), "d.txt", 4, 0644, 0);
  EXPECT_EQ(readFile(dir + "/track001/d.txt"), "data");
  EXPECT_EQ(session->tracks(), 1);
}

TEST_F(UploadTest, StoreRecountsASessionThatACrashedDaemonLeftOpen) {
  const std::string dir = dirOf("crash");
  makeDirectories((dir + "/track001/sub").c_str());
  writeFile(dir + "/Emberd.info", "");  // a new session's, never filled
  writeFile(dir + "/.unfinished-session", "1 0.0\n");
  writeFile(dir + "/.unfinished-upload", std::string(9000, 'u'));
  writeFile(dir + "/.unfinished-track003.wav", std::string(100, 'w'));
  writeFile(dir + "/track001/a.bin", std::string(3000, 'a'));
  writeFile(dir + "/track001/sub/b.txt", "b");
  writeFile(dir + "/track002.iso", std::string(5000, 'i'));
  symlink("/etc/hostname", (dir + "/track001/link").c_str());

  // A session that this process holds open is no crash: its upload stays.
  auto live = open("live");
  Stream input(streamOf("live"));
  live->putFileStart("live.txt");
  live->putFileContinue(input.get(), 4);
  makeOldSession("anna-closed", 77, 1000);  // a session closed cleanly keeps its counters

  Store rebuilt(conversion_, writers_);
  EXPECT_EQ(readFile(dir + "/Emberd.info"), "sizeInKBytes=9\nfiles=2\ntracks=2\n");
  EXPECT_TRUE(temporariesIn(dir).empty());
  // The live session's info file is filled when it closes.
  EXPECT_EQ(rebuilt.sizeInKBytes(), 9 + 77);
  EXPECT_EQ(readFile(dirOf("live") + "/.unfinished-upload"), "live");
}

}  // namespace
}  // namespace emberd
