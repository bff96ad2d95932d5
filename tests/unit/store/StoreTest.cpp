// Tests of Store: session names and IDs, the spool scan at start, the session slots and their wait
// queue, space accounting and eviction, and the image files on the spool device.
#include <fcntl.h>
#include <signal.h>

#include <atomic>
#include <future>
#include <thread>

#include "SpoolFixture.h"

namespace emberd {
namespace {

using namespace test_support;

// Runs a Store against a real, private spool directory and checks both what it reports (names,
// counters, exception texts) and what lies on the disk afterwards. The constructor scans the spool
// and takes its totals from there, so a test that wants earlier sessions counted makes them, and
// sets the configuration, before its first call of theStore(). Uploads are reduced to write() on
// the descriptor of a temporary file. Calls that block, for a session slot or for a writer, run in
// a std::async thread while the test body steers them through FakeClient or FakeWriters.
TEST(StoreSessionName, ReplacesSeparatorsAndCutsToSixtyFourCharacters) {
  const std::string longUser(70, 'u');
  // Dashes inside either part become underscores, so the one dash left divides user from ID. The
  // limit covers the joined name: 70 u's are cut to 63 so that the dash still fits and the ID
  // drops out, while "anna-" takes 5 characters and leaves 59 for the ID.
  struct Case {
    std::string user, id, name;
  } cases[] = {
      {"a/b-c", "x-1", "a_b_c-x_1"},
      {":x-y", "0042", ":x_y-0042"},
      {"anna", "", "anna-"},
      {longUser, "id", std::string(63, 'u') + "-"},
      {"anna", std::string(80, 'i'), "anna-" + std::string(59, 'i')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Store::sessionName(c.user.c_str(), c.id.c_str()).cString(), c.name)
        << c.user << " / " << c.id;
  }
}

class StoreTest : public SpoolFixture {};

TEST_F(StoreTest, ConstructionCountsSessionDirectoriesAndTheirSizes) {
  makeOldSession("anna-1", 100, 1000);
  makeOldSession("anna-2", 50, 2000);
  // Neither a directory without an info file nor a plain file counts as a session, so the totals
  // stay at two sessions and 100 + 50 = 150 KB.
  makeDirectories((spool_ + "/not-a-session").c_str());
  writeFile(spool_ + "/cdimage0.iso", "x");
  Store& store = theStore();
  EXPECT_EQ(store.sessionsTotal(), 2);
  EXPECT_EQ(store.sizeInKBytes(), 150);
  EXPECT_EQ(store.maxSizeInKBytes(), 1600 * 1024);
  EXPECT_EQ(store.activeCount(), 0);
}

TEST_F(StoreTest, MissingSpoolDirectoryRefusesConstruction) {
  replaceText(config.spoolDir, (root_ + "/nowhere").c_str());
  EXPECT_EQ(messageOf([this] { Store store(conversion_, writers_); }), "spoolDir does not exist");
}

TEST_F(StoreTest, ImageFilesOnTheSpoolDeviceTakeRoomFromTheSessions) {
  config.imageOnTheFly = false;
  config.maxMBytesInSpoolDir = 1000;
  config.maxMBytesPerSession = 300;
  config.nWriters = 2;
  replaceText(config.imageFiles[0], (spool_ + "/cdimage0.iso").c_str());
  replaceText(config.imageFiles[1], (spool_ + "/cdimage1.iso").c_str());
  // Each of the two image files has the size limit of one session set aside for it: 1000 - 2 * 300
  // = 400 MB remain for the sessions.
  EXPECT_EQ(theStore().maxSizeInKBytes(), 400 * 1024);
  EXPECT_TRUE(pathExists(spool_ + "/cdimage1.iso"));
  // Image paths are taken up at construction, where the files are also created, so the changed
  // path needs a new Store to show its effect.
  store_.reset();
  replaceText(config.imageFiles[1], (root_ + "/missing/cdimage1.iso").c_str());
  EXPECT_EQ(messageOf([this] { Store store(conversion_, writers_); }), "can't create imageFile");
}

TEST_F(StoreTest, WritesCountWholeKilobytes) {
  Store& store = theStore();
  Stream sink(tmpfile());
  const std::string data(2048, 'd');
  struct Case {
    int length;
    int addedKBytes;
  } cases[] = {{0, 0}, {1, 1}, {1024, 1}, {1025, 2}, {2048, 2}};
  // Each call rounds its own length up to whole kilobytes, so 1025 bytes count as 2 and an empty
  // write as 0.
  for (const Case& c : cases) {
    const std::int64_t before = store.sizeInKBytes();
    store.write(data.data(), c.length, fileno(sink.get()));
    EXPECT_EQ(store.sizeInKBytes() - before, c.addedKBytes) << c.length << " bytes";
  }
  // The file itself gets the exact bytes, 4098 in all, against 6 KB counted. Nothing passed
  // through the stream's buffer, so ftell reports the offset that the writes on the descriptor
  // left.
  EXPECT_EQ(ftell(sink.get()), 0 + 1 + 1024 + 1025 + 2048);
}

TEST_F(StoreTest, WriteErrorsBecomeMessages) {
  Store& store = theStore();
  // Writing to a pipe without a reader raises SIGPIPE, which would end the test process; ignored,
  // it lets write fail with EPIPE, an error that gets the general message.
  signal(SIGPIPE, SIG_IGN);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  close(pipeEnds[0]);
  EXPECT_EQ(messageOf([&] { store.write("x", 1, -1); }), "bad file descriptor");
  EXPECT_EQ(messageOf([&] { store.write("x", 1, pipeEnds[1]); }), "unknown error");
  close(pipeEnds[1]);
}

TEST_F(StoreTest, NewOpenAndFreshSessions) {
  Store& store = theStore();
  FakeClient client(1);
  const std::string dir = spool_ + "/anna-x";
  {
    auto session = store.createSession(client, "anna", "x", true);
    EXPECT_STREQ(session->name().cString(), "anna-x");
    EXPECT_TRUE(store.isActive("anna-x"));
    EXPECT_EQ(store.activeCount(), 1);
    EXPECT_EQ(store.sessionsTotal(), 1);
    // A marker inside the first track: it tells a reopened session, which keeps it, from a fresh
    // one, which must not have it.
    session->mkdir("kept", 0);
  }
  EXPECT_FALSE(store.isActive("anna-x"));
  EXPECT_EQ(store.activeCount(), 0);
  // Backdates the directory so that the new modification time set by reopening can be seen.
  // Eviction goes by this time, so a reopened session has to count as recently used.
  struct utimbuf old = {1000, 1000};
  utime(dir.c_str(), &old);
  {
    auto reopened = store.createSession(client, "anna", "x", false);
    EXPECT_EQ(store.sessionsTotal(), 1);
    EXPECT_TRUE(pathExists(dir + "/track001/kept"));
    struct stat status;
    stat(dir.c_str(), &status);
    EXPECT_GT(status.st_mtime, 1000);
  }
  {
    // With true as the last argument the old content under the same name is thrown away. The
    // session takes the place of the old one, so the total stays at 1.
    auto fresh = store.createSession(client, "anna", "x", true);
    EXPECT_EQ(store.sessionsTotal(), 1);
    EXPECT_FALSE(pathExists(dir + "/track001"));
    EXPECT_EQ(fresh->tracks(), 0);
  }
}

TEST_F(StoreTest, SessionIDsTheServerChoosesNeverComeAgainAcrossRestarts) {
  std::string firstRun;
  {
    Store store(conversion_, writers_);
    EXPECT_STREQ(store.newSessionID(":unknown").cString(), "0001");
    firstRun = store.newSessionID(":unknown").cString();
    EXPECT_EQ(firstRun, "0002");
  }
  // The next run goes on from there, and passes over a number the user has a session under.
  makeOldSession(":unknown-0003", 1, 1000);
  Store restarted(conversion_, writers_);
  EXPECT_STREQ(restarted.newSessionID(":unknown").cString(), "0004");
  // One count serves all users: anna gets 0005 although she has no session yet.
  EXPECT_STREQ(restarted.newSessionID("anna").cString(), "0005");

  // A damaged or missing record of the count does not take a number back within the run.
  for (const char* damage : {"garbage\n", "-7\n", "99999999999999999999\n", ""}) {
    // The record is spoilt under a running Store, with text, a negative number, one too large for
    // 64 bits and an empty file. Only growth past 5 is checked, not the exact number.
    writeFile(spool_ + "/.sessionNumber", damage);
    EXPECT_GT(std::stoll(restarted.newSessionID("anna").cString()), 5) << damage;
  }
}

TEST_F(StoreTest, SessionsOfClientsWithoutAccountsThatAnEarlierRunLeftGoAtTheStart) {
  makeOldSession(":unknown-0001", 10, 1000);
  makeOldSession(":linux_bob-0002", 20, 1000);
  makeOldSession("anna-0003", 40, 1000);
  const std::string open = makeOldSession(":unknown-0004", 80, 1000);
  writeFile(open + "/.unfinished-session", "1 1.1\n");  // left open by another process
  {
    // A store built while this process may have sessions keeps the closed ones.
    Store later(conversion_, writers_, false);
    // The unfinished session is removed even with false; the three closed ones stay, whatever
    // their names.
    EXPECT_EQ(later.sessionsTotal(), 3);
    EXPECT_FALSE(pathExists(open));
  }
  // With true, closed sessions whose names begin with a colon go too, which takes their 10 and 20
  // KB out of the total and leaves the 40 KB of anna-0003.
  Store first(conversion_, writers_, true);
  EXPECT_EQ(first.sessionsTotal(), 1);
  EXPECT_EQ(first.sizeInKBytes(), 40);
  EXPECT_FALSE(pathExists(spool_ + "/:unknown-0001"));
  EXPECT_FALSE(pathExists(spool_ + "/:linux_bob-0002"));
  EXPECT_TRUE(pathExists(spool_ + "/anna-0003"));
}

TEST_F(StoreTest, RefusedSessionsLeaveTheQueue) {
  Store& store = theStore();
  FakeClient first(1), second(2);
  // A plain file holds the name that the session directory would need, so the directory cannot be
  // made.
  writeFile(spool_ + "/anna-file", "in the way");
  EXPECT_EQ(messageOf([&] { store.createSession(first, "anna", "file", false); }),
            "Cannot get session directory.");
  auto open = store.createSession(first, "anna", "x", false);
  EXPECT_EQ(messageOf([&] { store.createSession(second, "anna", "x", false); }),
            "The session ID is already active.");
  EXPECT_EQ(messageOf([&] { store.removeSession("anna-x"); }), "Cannot remove an active session.");
  EXPECT_TRUE(pathExists(spool_ + "/anna-x"));
  // The refused connection is out of the queue: it is admitted at once into the free slot.
  auto other = store.createSession(second, "anna", "y", false);
  EXPECT_EQ(store.activeCount(), 2);
}

TEST_F(StoreTest, FullWaitQueueRefusesMoreUsers) {
  config.maxOpenConnections = 1;
  Store& store = theStore();
  FakeClient first(1), second(2);
  // This open session uses up the single connection allowed. The next client is refused at once
  // instead of queued, although a second session slot is free.
  auto open = store.createSession(first, "anna", "x", false);
  EXPECT_EQ(messageOf([&] { store.createSession(second, "bob", "y", false); }),
            "too many users at the same time");
}

TEST_F(StoreTest, ThirdConnectionWaitsForAFreeSlotAndMayCancel) {
  Store& store = theStore();
  FakeClient first(1), second(2), third(3), fourth(4);
  auto a = store.createSession(first, "anna", "a", false);
  auto b = store.createSession(second, "bob", "b", false);

  // createSession blocks until a slot is free, so the third client needs a thread of its own.
  auto waiting = std::async(std::launch::async,
                            [&] { return store.createSession(third, "carl", "c", false); });
  // Waiting for this rank before the fourth client starts fixes the order in the queue; otherwise
  // either of them could come first.
  EXPECT_EQ(third.awaitRanks(1), std::vector<int>{1});
  auto cancelling = std::async(std::launch::async, [&] {
    return messageOf([&] { store.createSession(fourth, "dora", "d", false); });
  });
  EXPECT_EQ(fourth.awaitRanks(1), std::vector<int>{2});
  fourth.cancel();
  EXPECT_EQ(cancelling.get(), "Waiting for session cancelled.");

  a.reset();  // frees a slot
  third.poke();
  auto c = waiting.get();
  EXPECT_STREQ(c->name().cString(), "carl-c");
  EXPECT_EQ(store.activeCount(), 2);
}

TEST_F(StoreTest, RemovingASessionKeepsTheCountersSound) {
  makeOldSession("anna-1", 100, 1000);
  Store& store = theStore();
  // Made after the scan, so the Store knows neither its 500 KB nor the session itself. Removing it
  // must stop both counters at zero instead of driving them negative.
  makeOldSession("anna-2", 500, 1000);  // recorded larger than the store has counted
  store.removeSession("anna-1");
  EXPECT_EQ(store.sizeInKBytes(), 0);
  store.removeSession("anna-2");
  EXPECT_EQ(store.sizeInKBytes(), 0);
  EXPECT_EQ(store.sessionsTotal(), 0);
  EXPECT_FALSE(pathExists(spool_ + "/anna-2"));
}

TEST_F(StoreTest, RemovalDeletesLinksNotTheirTargets) {
  const std::string dir = makeOldSession("anna-1", 1, 1000);
  writeFile(root_ + "/precious", "keep me");
  ASSERT_EQ(symlink((root_ + "/precious").c_str(), (dir + "/link").c_str()), 0);
  // This link leads to the directory that holds the spool itself, so a removal that followed it
  // would delete far more than the session.
  ASSERT_EQ(symlink(root_.c_str(), (dir + "/dirlink").c_str()), 0);
  theStore().removeSession("anna-1");
  EXPECT_FALSE(pathExists(dir));
  EXPECT_EQ(readFile(root_ + "/precious"), "keep me");
}

TEST_F(StoreTest, EvictsTheLeastRecentlyUsedInactiveSessionsFirst) {
  config.maxMBytesInSpoolDir = 1;  // 1024 KB for all sessions
  makeOldSession("old-1", 400, 1000);
  makeOldSession("older-1", 400, 500);
  makeOldSession("newest-1", 200, 3000);
  // The scan finds 400 + 400 + 200 = 1000 KB. The sessions were not made in order of age, so only
  // their modification times can give the right order of eviction.
  Store& store = theStore();
  FakeClient client(1);
  auto open = store.createSession(client, "anna", "x", false);
  Stream sink(tmpfile());
  const std::string data(50 * 1024, 'd');

  store.write(data.data(), static_cast<int>(data.size()), fileno(sink.get()));  // 1050 KB
  EXPECT_FALSE(pathExists(spool_ + "/older-1"));
  EXPECT_TRUE(pathExists(spool_ + "/old-1"));
  EXPECT_EQ(store.sizeInKBytes(), 650);

  const std::string more(600 * 1024, 'd');
  store.write(more.data(), static_cast<int>(more.size()), fileno(sink.get()));  // 1250 KB
  EXPECT_FALSE(pathExists(spool_ + "/old-1"));
  EXPECT_TRUE(pathExists(spool_ + "/newest-1"));
  EXPECT_EQ(store.sizeInKBytes(), 850);

  // 850 + 600 = 1450 KB: evicting newest-1 still leaves 1250, above the limit of 1024, and only
  // the open session remains, so the write fails.
  EXPECT_EQ(messageOf([&] {
              store.write(more.data(), static_cast<int>(more.size()), fileno(sink.get()));
            }),
            "out of disk space");
  EXPECT_FALSE(pathExists(spool_ + "/newest-1"));
  EXPECT_TRUE(pathExists(spool_ + "/anna-x"));  // an open session is never evicted
  EXPECT_EQ(store.sessionsTotal(), 1);
}

TEST_F(StoreTest, FullDiskWithNothingToEvictFailsInsteadOfRetrying) {
  Store& store = theStore();
  makeOldSession("old-1", 0, 1000);
  // Each write to this device fails with ENOSPC. The counted size is far below the limit, so it is
  // the failed write that sets off the eviction.
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  EXPECT_EQ(messageOf([&] { store.write("data", 4, full); }), "out of disk space");
  EXPECT_FALSE(pathExists(spool_ + "/old-1"));  // evicted on the way
  close(full);
}

TEST_F(StoreTest, UploadsPauseWhileAWriterNeedsTheDisk) {
  Store& store = theStore();
  writers_.needTheDisk = true;
  Stream sink(tmpfile());
  auto upload = std::async(std::launch::async, [&] { store.write("abc", 3, fileno(sink.get())); });
  // Asked a second time, the store has waited once already instead of writing.
  ASSERT_TRUE(test_support::eventually([this] { return writers_.asked >= 2; }));
  EXPECT_EQ(upload.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // The temporary file has no name, so it is read through /proc, which opens it anew at its start
  // and leaves the upload's offset alone.
  EXPECT_EQ(readFile("/proc/self/fd/" + std::to_string(fileno(sink.get()))), "");
  // Must come before get(), which would otherwise wait for an upload that stays paused.
  writers_.needTheDisk = false;
  upload.get();
  EXPECT_EQ(readFile("/proc/self/fd/" + std::to_string(fileno(sink.get()))), "abc");
}

TEST_F(StoreTest, ListsAndDescribesTheUsersSessions) {
  makeOldSession("anna-1", 10, 1000);
  makeOldSession("anna-two", 20, 1000);
  // Shares the letters of "anna" but not the dash after them, so it must not be listed as hers.
  makeOldSession("annabel-3", 30, 1000);
  Store& store = theStore();
  std::vector<String> ids = store.listSessions("anna", 100);
  std::vector<std::string> names;
  for (const String& id : ids) names.push_back(id.cString());
  // A directory is read in no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1", "two"}));
  EXPECT_EQ(store.listSessions("anna", 1).size(), 1u);

  int files = -1, tracks = -1, size = -1;
  store.getSessionInfo("anna", "two", files, tracks, size);
  EXPECT_EQ(std::vector<int>({files, tracks, size}), std::vector<int>({1, 1, 20}));
  // The variables still hold 1, 1 and 20 here, so the zeros show that an unknown session
  // overwrites them.
  store.getSessionInfo("anna", "none", files, tracks, size);
  EXPECT_EQ(std::vector<int>({files, tracks, size}), std::vector<int>({0, 0, 0}));
}

}  // namespace
}  // namespace emberd
