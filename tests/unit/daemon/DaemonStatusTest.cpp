// The daemon's side of the status page: what it copies from the device tables, the connection
// counter and the spool store into the page's records, and the page built from them.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "config/Config.h"
#include "daemon/AudioConversion.h"
#include "daemon/DaemonStatus.h"
#include "daemon/DeviceSlots.h"
#include "daemon/Server.h"
#include "daemon/WriterSlotActivity.h"
#include "store/Store.h"
#include "support/TemporaryDirectory.h"
#include "web/Status.h"

namespace emberd {
namespace {

using Activity = StatusSource::Device::Activity;

/// Puts back the configured devices, the slots, the connection counter and the store that
/// the tests change.
class DaemonStatusTest : public ::testing::Test {
 protected:
  // Runs before each test. The name pointers of all kMaxDevices places are saved, not only the
  // configured ones, because a test may raise nWriters or nCDROMs and overwrite any of them.
  void SetUp() override {
    savedWriters = config.nWriters;
    savedReaders = config.nCDROMs;
    for (int i = 0; i < kMaxDevices; ++i) {
      savedWriterNames[i] = config.writerNames[i];
      savedReaderNames[i] = config.readerNames[i];
    }
    savedUsers = Server::usersConnected;
    savedStore = store.load();
    // Each test starts without a store, so the spool and readiness tests see none unless they put
    // one in themselves.
    store.store(nullptr);
  }
  // Runs while the fixture's members still exist: the configuration gets its former name pointers
  // back before writerNames_ frees the strings that the tests had put there. Without this,
  // config.writerNames would keep pointers to freed strings for the next test.
  void TearDown() override {
    config.nWriters = savedWriters;
    config.nCDROMs = savedReaders;
    for (int i = 0; i < kMaxDevices; ++i) {
      config.writerNames[i] = savedWriterNames[i];
      config.readerNames[i] = savedReaderNames[i];
    }
    // The loop covers the whole table and not just the configured devices. Progress and
    // reservation time are zeroed by hand, so that the next test does not depend on what release()
    // leaves in them.
    for (int i = 0; i < DeviceTable::kSlots; ++i) {
      writerSlots.release(i);
      readerSlots.release(i);
      writerSlots[i].percentDone = 0;
      writerSlots[i].reservedUntil = 0;
    }
    Server::usersConnected = savedUsers;
    store.store(savedStore);
  }

  /// Names the first writers; the names live as long as the test.
  void nameWriters(const std::vector<std::string>& names) {
    // The count is set along with the names, since source.writers() lists only as many devices as
    // are configured. There is no range check: a caller may pass at most kMaxDevices names.
    config.nWriters = static_cast<int>(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The configuration holds plain pointers, so each String sits in its own heap object: when
      // the vector grows it moves the unique_ptrs, while the addresses already handed out stay
      // valid.
      writerNames_.push_back(std::make_unique<String>(names[i].c_str()));
      config.writerNames[i] = writerNames_.back().get();
    }
  }

  // Reads the global tables afresh on every call, so a test can change a slot and ask the same
  // object again.
  DaemonStatus source;

 private:
  int savedWriters = 0;
  int savedReaders = 0;
  // Borrowed pointers, kept only to be put back; the fixture does not own what they point to.
  String* savedWriterNames[kMaxDevices] = {};
  String* savedReaderNames[kMaxDevices] = {};
  int savedUsers = 0;
  Store* savedStore = nullptr;
  // Owns the strings that config.writerNames points to during a test.
  std::vector<std::unique_ptr<String>> writerNames_;
};

// Slot 0 is busy without an owner and slot 1 is reserved with one, so that the index, the name and
// the holder of one writer cannot be mixed up with the other's unnoticed.
TEST_F(DaemonStatusTest, WritersAreCopiedFromTheirSlots) {
  nameWriters({"SIM CD-RW", "SIM DVD"});
  writerSlots[0].state = DeviceSlot::kWriting;
  writerSlots[0].percentDone = 37;
  writerSlots[1].state = DeviceSlot::kReserved;
  writerSlots[1].reservedUntil = 1700000000;
  // The table only compares the owner pointer, so any non-null value stands for a connection.
  writerSlots.setOwner(1, reinterpret_cast<Server*>(1), "alice", "10.0.0.7");

  std::vector<StatusSource::Device> writers = source.writers();
  ASSERT_EQ(writers.size(), 2u);
  EXPECT_EQ(writers[0].name, "SIM CD-RW");
  EXPECT_EQ(writers[0].activity, Activity::kWriting);
  EXPECT_EQ(writers[0].percentDone, 37);
  EXPECT_EQ(writers[0].ownerUser, "");
  EXPECT_EQ(writers[1].name, "SIM DVD");
  EXPECT_EQ(writers[1].activity, Activity::kReserved);
  EXPECT_EQ(writers[1].reservedUntil, 1700000000);
  EXPECT_EQ(writers[1].ownerUser, "alice");
  EXPECT_EQ(writers[1].ownerPeer, "10.0.0.7");

  writerSlots.release(1);  // a released writer names no holder any more
  EXPECT_EQ(source.writers()[1].ownerUser, "");
}

// The tables' view: what they show, as the full records have it, and neither the job nor
// the holder of a device that is not reserved.
TEST_F(DaemonStatusTest, TheTablesGetWhatTheyShowOfTheWriters) {
  nameWriters({"SIM CD-RW", "SIM DVD"});
  writerSlots[0].state = DeviceSlot::kWriting;
  writerSlots[0].percentDone = 37;
  // Writer 0 gets both an owner and a running job although it is not reserved. The full record
  // must then show both and the table's record neither, which proves that they are left out and
  // not merely unset.
  writerSlots.setOwner(0, reinterpret_cast<Server*>(1), "bob", "10.0.0.8");
  writerSlots[0].beginJob("data", "bob", "10.0.0.8");
  writerSlots[1].state = DeviceSlot::kReserved;
  writerSlots[1].reservedUntil = 1700000000;
  writerSlots.setOwner(1, reinterpret_cast<Server*>(2), "alice", "10.0.0.7");

  std::vector<StatusSource::Device> full = source.writers();
  std::vector<StatusSource::Device> shown = source.tableWriters();
  ASSERT_EQ(shown.size(), full.size());
  // No slot changes between the two calls above, so both lists must agree in every field that the
  // tables show.
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].name, full[i].name) << i;
    EXPECT_EQ(shown[i].activity, full[i].activity) << i;
    EXPECT_EQ(shown[i].percentDone, full[i].percentDone) << i;
    EXPECT_EQ(shown[i].reservedUntil, full[i].reservedUntil) << i;
    EXPECT_FALSE(shown[i].job.active) << i;
  }
  EXPECT_TRUE(full[0].job.active);
  EXPECT_EQ(full[0].ownerUser, "bob");
  EXPECT_EQ(shown[0].ownerUser, "");
  EXPECT_EQ(shown[1].ownerUser, "alice");
  EXPECT_EQ(shown[1].ownerPeer, "10.0.0.7");
}

TEST_F(DaemonStatusTest, EverySlotStateHasItsActivity) {
  nameWriters({"W"});
  const std::pair<int, Activity> cases[] = {
      {DeviceSlot::kFree, Activity::kFree},
      {DeviceSlot::kReserved, Activity::kReserved},
      {DeviceSlot::kBlanking, Activity::kBlanking},
      {DeviceSlot::kMakingImage, Activity::kMakingImage},
      {DeviceSlot::kWriting, Activity::kWriting},
      {DeviceSlot::kFixating, Activity::kFixating},
      {DeviceSlot::kVerifying, Activity::kVerifying},
      {DeviceSlot::kReading, Activity::kReading},
      {9, Activity::kOther},
  };
  // One slot runs through the states in turn. The last one, 9, is none of the named states above
  // and must come out as kOther.
  for (const auto& [state, activity] : cases) {
    writerSlots[0].state = state;
    EXPECT_EQ(source.writers()[0].activity, activity) << "state " << state;
  }
}

TEST_F(DaemonStatusTest, OnlyConfiguredDevicesAreListed) {
  config.nWriters = 0;
  EXPECT_TRUE(source.writers().empty());
  // With two more writers configured than the table has slots, the list must stop at kSlots
  // entries; reading on would go past the table.
  config.nWriters = DeviceTable::kSlots + 2;  // never more than the table holds
  config.writerNames[0] = nullptr;            // not inquired yet: no name
  std::vector<StatusSource::Device> writers = source.writers();
  EXPECT_EQ(writers.size(), static_cast<std::size_t>(DeviceTable::kSlots));
  EXPECT_EQ(writers[0].name, "");

  String reader("SIM CD-ROM");
  config.nCDROMs = 1;
  // Points to a local String that ends with the test body. TearDown then replaces the pointer
  // without following it.
  config.readerNames[0] = &reader;
  readerSlots[0].state = DeviceSlot::kReading;
  std::vector<StatusSource::Device> readers = source.readers();
  ASSERT_EQ(readers.size(), 1u);
  EXPECT_EQ(readers[0].name, "SIM CD-ROM");
  EXPECT_EQ(readers[0].activity, Activity::kReading);
}

TEST_F(DaemonStatusTest, CountersComeFromTheConnectionsAndTheStore) {
  // The counter is set directly, with no connection behind it.
  Server::usersConnected = 4;
  EXPECT_EQ(source.connectedUsers(), 4);

  StatusSource::Spool none = source.spool();
  EXPECT_FALSE(none.present);
  EXPECT_EQ(none.openSessions, 0);

  test_support::TemporaryDirectory spool("daemonstatus");
  // Copied as text, because the assign() below overwrites the String in place. The configuration
  // must already have a spool directory here.
  std::string savedSpoolDir = config.spoolDir->cString();
  int savedWritersForStore = config.nWriters;
  config.spoolDir->assign((spool.path() + "/").c_str());
  config.nWriters = 0;  // no image files to prepare
  AudioConversion conversion;
  WriterSlotActivity writers;
  // The spool directory and the writer count matter while the Store is being built, and both are
  // put back right after. The store refers to conversion and writers, which are declared first and
  // so outlive it.
  auto built = std::make_unique<Store>(conversion, writers);
  config.spoolDir->assign(savedSpoolDir.c_str());
  config.nWriters = savedWritersForStore;
  // The global pointer does not own the store. It is set just for the one spool() call and cleared
  // again before built frees the object at the end of the test.
  store.store(built.get());
  StatusSource::Spool counted = source.spool();
  store.store(nullptr);
  EXPECT_TRUE(counted.present);
  // The figures are compared with the store's own answers, as the fixed part is only how they are
  // copied. The maximum must also be above zero, so that two zeros do not pass as a match there.
  EXPECT_EQ(counted.sessionsTotal, built->sessionsTotal());
  EXPECT_EQ(counted.openSessions, built->activeCount());
  EXPECT_EQ(counted.sizeInKBytes, built->sizeInKBytes());
  EXPECT_EQ(counted.maxSizeInKBytes, built->maxSizeInKBytes());
  EXPECT_GT(counted.maxSizeInKBytes, 0);
}

TEST_F(DaemonStatusTest, ReadinessWithoutAConfigurationErrorLooksForTheStore) {
  // With the error out of the way, the answer depends on the store, which SetUp has removed. The
  // error is put back before the checks.
  Exception* savedError = config.error;  // the test process has no configuration file
  config.error = nullptr;
  StatusSource::Readiness readiness = source.checkReadiness();
  config.error = savedError;
  EXPECT_FALSE(readiness.configurationError);
  EXPECT_FALSE(readiness.spoolPresent);
}

TEST_F(DaemonStatusTest, TheStatusPageShowsTheSlotsOfTheDaemon) {
  bool savedShowUsers = config.showUsers;
  config.showUsers = true;
  nameWriters({"W"});
  writerSlots[0].state = DeviceSlot::kReserved;
  writerSlots.setOwner(0, reinterpret_cast<Server*>(1), "<alice>", "10.0.0.7");
  // The reservation ran out 100 seconds ago, so the time left must show as 00:00:00 and not as a
  // negative time. This also keeps the expected text independent of the clock.
  writerSlots[0].reservedUntil = time(nullptr) - 100;
  Status page;
  page.setSource(source);
  String table(page.writersTable());
  // The table is already built as text, so the setting can go back before the comparison.
  config.showUsers = savedShowUsers;
  const std::string cell = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";
  // Slot 0 is shown as number 1, the i18n marks are still untranslated at this stage, and the
  // angle brackets in the user name must arrive escaped.
  EXPECT_EQ(std::string(table.cString()),
            "<tr>" + cell + "1</td>" + cell + "W</td>" + cell +
                "<i18n>reserved</i18n> <i18n>by</i18n> &lt;alice&gt;@10.0.0.7</td>" + cell +
                "00:00:00</td></tr>");
}

}  // namespace
}  // namespace emberd
