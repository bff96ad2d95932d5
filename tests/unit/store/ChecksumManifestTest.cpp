// Checksum manifests of a session: the sums are taken from the uploaded bytes as they arrive
// and outlive the Session, a file in the track that is not the one summed is read, and the
// manifest is in sha256sum's format, sorted by path.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "SpoolFixture.h"
#include "store/ChecksumManifest.h"
#include "store/Sha256.h"

namespace emberd {
namespace {

using namespace test_support;

constexpr const char* kSumOfAbc =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kSumOfNothing =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class ChecksumManifestTest : public SpoolFixture {
 protected:
  std::unique_ptr<Session> open(const char* id) {
    std::unique_ptr<Session> session = theStore().createSession(client_, "anna", id, false);
    session->setHashUploads(true);
    return session;
  }
  std::string dirOf(const char* id) const { return spool_ + "/anna-" + id; }
  static void upload(Session& session, const char* name, const std::string& data) {
    Stream input(streamOf(data));
    session.putFile(input.get(), name, static_cast<long long>(data.size()), 0644, 1000);
  }
  static std::string pieces() {
    std::string bytes(1500000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 11);
    return bytes;
  }
  static std::string sumOf(const std::string& data) {
    Sha256 digest;
    digest.update(data.data(), data.size());
    return digest.finishHex();
  }

  FakeClient client_{5};
};

TEST(Sha256, GivesTheKnownDigests) {
  Sha256 digest;
  EXPECT_EQ(digest.finishHex(), kSumOfNothing);
  digest.update("a", 1);
  digest.update("bc", 2);
  EXPECT_EQ(digest.finishHex(), kSumOfAbc);
}

TEST(ChecksumManifestLines, AreInTheFormatOfSha256sum) {
  struct Case {
    const char* name;
    const char* normal;
    const char* line;
  } cases[] = {
      {"a.txt", "a.txt", "  a.txt\n"},
      {"/dir//with blanks/./\xc3\xbc.txt", "dir/with blanks/\xc3\xbc.txt",
       "  dir/with blanks/\xc3\xbc.txt\n"},
      {"back\\slash", "back\\slash", "  back\\\\slash\n"},
      {"line\nbreak/", "line\nbreak", "  line\\nbreak\n"},
  };
  for (const Case& c : cases) {
    const std::string normal = ChecksumManifest::normalName(c.name);
    EXPECT_EQ(normal, c.normal);
    const bool escaped = normal.find_first_of("\\\n") != std::string::npos;
    EXPECT_EQ(ChecksumManifest::manifestLine(kSumOfAbc, normal),
              (escaped ? "\\" : "") + std::string(kSumOfAbc) + c.line)
        << c.name;
  }
}

// The spool's copy is changed behind the Session's back with its size and times kept: the
// manifest still gives the sum of the bytes that were uploaded, so it never read the copy.
TEST_F(ChecksumManifestTest, SumsComeFromTheUploadAndOutliveTheSession) {
  const std::string dir = dirOf("m");
  {
    auto session = open("m");
    upload(*session, "z/last.txt", "abc");
    upload(*session, "first.txt", "");
    // Small pieces are summed at once, large ones alongside their copy.
    Stream input(streamOf(pieces()));
    session->putFileStart("pieces.bin");
    session->putFileContinue(input.get(), 60000);
    session->putFileContinue(input.get(), 1400000);
    session->putFileContinue(input.get(), 40000);
    session->putFileEnd(0644, 1000);
  }
  const std::string copy = dir + "/track001/z/last.txt";
  struct stat before;
  ASSERT_EQ(stat(copy.c_str(), &before), 0);
  writeFile(copy, "xyz");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);

  auto session = open("m");
  const std::string manifest = session->writeManifest();
  EXPECT_EQ(manifest, dir + "/" + ChecksumManifest::kManifestFileName);
  EXPECT_EQ(readFile(manifest), std::string(kSumOfNothing) + "  first.txt\n" + sumOf(pieces()) +
                                    "  pieces.bin\n" + kSumOfAbc + "  z/last.txt\n");
}

// Whatever is not the file that was summed is read: one uploaded without sums, a replacement
// uploaded so, a link from the export area. A removed file leaves no line.
TEST_F(ChecksumManifestTest, FilesWithoutTheirOwnSumAreRead) {
  const std::string exported = spool_ + "/exported.txt";
  writeFile(exported, "exported");
  auto session = open("r");
  session->setHashUploads(false);
  upload(*session, "unsummed.txt", "unsummed");
  session->setHashUploads(true);
  upload(*session, "replaced.txt", "abc");
  upload(*session, "gone/file.txt", "abc");
  upload(*session, "kept.txt", "abc");
  session->remove("gone");
  session->setHashUploads(false);
  upload(*session, "replaced.txt", "new");
  session->linkFile(exported.c_str(), "linked.txt");

  EXPECT_EQ(readFile(session->writeManifest()),
            std::string(kSumOfAbc) + "  kept.txt\n" + sumOf("exported") + "  linked.txt\n" +
                sumOf("new") + "  replaced.txt\n" + sumOf("unsummed") + "  unsummed.txt\n");
}

// A long run of small files, some replaced and some removed between, comes out as the last
// bytes of each name, in order.
TEST_F(ChecksumManifestTest, RunsOfSmallFilesKeepTheirOrder) {
  auto session = open("run");
  std::string expected;
  for (int n = 0; n < 300; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "d/f%03d", n);
    upload(*session, name, std::string(static_cast<size_t>(n) * 50, 'a'));
    if (n % 3 == 0) upload(*session, name, "again " + std::to_string(n));
    if (n % 7 == 0) session->remove(name);
    if (n % 7 == 0) continue;
    const std::string content =
        n % 3 == 0 ? "again " + std::to_string(n) : std::string(static_cast<size_t>(n) * 50, 'a');
    expected += sumOf(content) + "  " + name + "\n";
  }
  EXPECT_EQ(readFile(session->writeManifest()), expected);
}

TEST_F(ChecksumManifestTest, OwnSumsFileAtTheRootIsRefusedAndNoDataTrackHasNoManifest) {
  auto session = open("own");
  upload(*session, "SHA256SUMS", "mine");
  EXPECT_EQ(messageOf([&] { session->writeManifest(); }),
            "the session holds a SHA256SUMS of its own at its root, where the checksum manifest "
            "goes");
  auto image = open("image");
  Stream input(streamOf("iso"));
  image->newTrack("iso", true);
  image->storeTrack(input.get(), 3);
  EXPECT_EQ(image->writeManifest(), "");
}

// The session's own files are beside the tracks: a recovery after a crash counts neither the
// sums nor the manifest as data.
TEST_F(ChecksumManifestTest, RecoveryKeepsTheSumsOutOfTheCounts) {
  const std::string dir = dirOf("c");
  {
    auto session = open("c");
    upload(*session, "a.txt", "abc");
    session->writeManifest();
  }
  writeFile(dir + "/" + Session::kTemporaryPrefix + "session", "another process\n");
  Session::recover(dir.c_str());
  int files = 0;
  int tracks = 0;
  int kbytes = 0;
  Session::readSessionInfo(dir.c_str(), files, tracks, kbytes);
  EXPECT_EQ(files, 1);
  EXPECT_EQ(kbytes, 1);
  EXPECT_TRUE(pathExists(dir + "/" + ChecksumManifest::kSumsFileName));
}

}  // namespace
}  // namespace emberd
