// Tests of FileWatch: which changes the next look sees, and which paths it cannot stand for.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/FileWatch.h"
#include "support/TemporaryDirectory.h"

namespace emberd {
namespace {

using test_support::TemporaryDirectory;

// Makes real changes in a temporary tree and checks whether FileWatch's generation moves with
// them. A path has to be covered first; now() then gives a generation that stays the same until
// something on a covered path changes, or 0 when the watch cannot be relied on. The helper seen()
// covers, looks, changes and looks again without waiting, so a change has to show in the very next
// look. The last test asks the same of several threads looking at once.
void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

/// A temporary tree with "pages/status.html" and the empty directory "pages/empty" in it.
class Tree {
 public:
  Tree() {
    mkdir(at("pages").c_str(), 0755);
    mkdir(at("pages/empty").c_str(), 0755);
    write(at("pages/status.html"), "page");
  }
  std::string at(const std::string& name) const { return dir_.file(name); }

 private:
  TemporaryDirectory dir_{"filewatch"};
};

/// Whether the very next look at `watch` after `change` tells that something changed.
bool seen(FileWatch& watch, const std::string& path, const std::function<void()>& change) {
  // Covering on each call also lets a test pick a path up again after its directory was replaced.
  EXPECT_TRUE(watch.cover(path)) << path;
  FileWatch::Generation before = watch.now();
  // A watch that cannot be relied on returns 0 each time, so two looks would compare equal and
  // hide the change.
  EXPECT_NE(before, 0u);
  EXPECT_EQ(watch.now(), before) << "nothing changed yet: " << path;
  change();
  return watch.now() != before;
}

TEST(FileWatchTest, EveryKindOfChangeIsSeenByTheVeryNextLook) {
  struct Case {
    const char* name;
    const char* path;
    std::function<void(const Tree&)> change;
  };
  const Case cases[] = {
      {"same size rewritten", "pages/status.html",
       [](const Tree& t) { write(t.at("pages/status.html"), "PAGE"); }},
      {"appended", "pages/status.html",
       [](const Tree& t) { std::ofstream(t.at("pages/status.html"), std::ios::app) << "more"; }},
      {"mode changed", "pages/status.html",
       [](const Tree& t) { chmod(t.at("pages/status.html").c_str(), 0600); }},
      {"removed", "pages/status.html",
       [](const Tree& t) { unlink(t.at("pages/status.html").c_str()); }},
      {"renamed over", "pages/status.html",
       [](const Tree& t) {
         write(t.at("pages/new"), "new");
         rename(t.at("pages/new").c_str(), t.at("pages/status.html").c_str());
       }},
      {"renamed away", "pages/status.html",
       [](const Tree& t) { rename(t.at("pages/status.html").c_str(), t.at("pages/x").c_str()); }},
      {"written through another link", "pages/status.html",
       [](const Tree& t) {
         // The append goes through a name outside `pages`, so it has to be noticed on the file
         // itself and not by its name in the covered directory.
         link(t.at("pages/status.html").c_str(), t.at("linked").c_str());
         std::ofstream(t.at("linked"), std::ios::app) << "more";
       }},
      {"created", "pages/status_de.html",
       [](const Tree& t) { write(t.at("pages/status_de.html"), "de"); }},
      {"created where directories did not exist", "pages/not/yet/status.html",
       [](const Tree& t) { mkdir(t.at("pages/not").c_str(), 0755); }},
      {"directory's mode changed", "pages/status.html",
       [](const Tree& t) { chmod(t.at("pages").c_str(), 0700); }},
      {"directory renamed away", "pages/status.html",
       [](const Tree& t) { rename(t.at("pages").c_str(), t.at("old").c_str()); }},
      {"directory replaced by another", "pages/status.html",
       [](const Tree& t) {
         mkdir(t.at("next").c_str(), 0755);
         write(t.at("next/status.html"), "page");
         // A directory with a file in it cannot be renamed over, so the old one moves away first.
         // The new page has the same name and bytes, so neither gives the exchange away.
         rename(t.at("pages").c_str(), t.at("old").c_str());
         rename(t.at("next").c_str(), t.at("pages").c_str());
       }},
      {"empty directory replaced by another", "pages/empty/status.html",
       [](const Tree& t) {
         mkdir(t.at("next").c_str(), 0755);
         // An empty directory can be renamed over in one step, so `pages/empty` does not have to
         // be moved away first.
         rename(t.at("next").c_str(), t.at("pages/empty").c_str());
       }},
      {"empty directory removed", "pages/empty/status.html",
       [](const Tree& t) { rmdir(t.at("pages/empty").c_str()); }},
      {"directory further up renamed away", "pages/empty/status.html",
       [](const Tree& t) { rename(t.at("pages").c_str(), t.at("old").c_str()); }},
      {"directory further up made private", "pages/empty/status.html",
       [](const Tree& t) { chmod(t.at("pages").c_str(), 0700); }},
  };
  for (const Case& c : cases) {
    // Fresh for each row, since the changes leave the tree in another shape, some without `pages`.
    Tree tree;
    FileWatch watch;
    EXPECT_TRUE(seen(watch, tree.at(c.path), [&] { c.change(tree); })) << c.name;
  }
}

TEST(FileWatchTest, ChangesOfOtherNamesAreNotCounted) {
  Tree tree;
  FileWatch watch;
  ASSERT_TRUE(watch.cover(tree.at("pages/status.html")));
  FileWatch::Generation before = watch.now();
  // These names share directories with the covered path: access.log sits beside status.html, and
  // spool beside pages. That is not enough to count; the name has to be on the path itself.
  write(tree.at("pages/access.log"), "a line");
  mkdir(tree.at("spool").c_str(), 0755);
  rename(tree.at("spool").c_str(), tree.at("spool2").c_str());
  EXPECT_EQ(watch.now(), before);
}

TEST(FileWatchTest, AReplacedDirectoryIsWatchedAgainOnceCoveredAgain) {
  Tree tree;
  FileWatch watch;
  const std::string page = tree.at("pages/status.html");
  EXPECT_TRUE(seen(watch, page, [&] {
    mkdir(tree.at("next").c_str(), 0755);
    write(tree.at("next/status.html"), "page");
    rename(tree.at("pages").c_str(), tree.at("old").c_str());
    // Cutting the page's path at its last slash gives the `pages` directory, so the new one takes
    // the old one's place.
    rename(tree.at("next").c_str(), page.substr(0, page.rfind('/')).c_str());
  }));
  EXPECT_TRUE(seen(watch, page, [&] { write(page, "PAGE"); })) << "the new directory's file";
  // The file covered at first still exists below `old`. Writing to it must not move the
  // generation, so covering the page again has to let go of the earlier file.
  EXPECT_FALSE(seen(watch, page, [&] { write(tree.at("old/status.html"), "gone"); }))
      << "the old directory no longer counts";
}

TEST(FileWatchTest, PathsTheWatchCannotStandForAreNotCovered) {
  Tree tree;
  FileWatch watch;
  ASSERT_EQ(symlink(tree.at("pages").c_str(), tree.at("linked").c_str()), 0);
  ASSERT_EQ(symlink(tree.at("pages/status.html").c_str(), tree.at("page-link").c_str()), 0);
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"a link on the way", tree.at("linked/status.html")},
      {"a link at the end", tree.at("page-link")},
      {"relative", "pages/status.html"},
      {"with ..", tree.at("pages/../pages/status.html")},
      {"below proc", "/proc/self/status"},
  };
  for (const Case& c : cases) EXPECT_FALSE(watch.cover(c.path)) << c.name;
  EXPECT_TRUE(watch.cover(tree.at("pages//./status.html"))) << "blank and . components";
}

TEST(FileWatchTest, WithoutTheKernelsWatchNothingIsTrusted) {
  Tree tree;
  FileWatch watch(false);
  // With the kernel's watch turned off, now() gives 0 and cover() refuses, so a caller can tell
  // that it has to check the file by other means.
  EXPECT_EQ(watch.now(), 0u);
  EXPECT_FALSE(watch.cover(tree.at("pages/status.html")));
}

TEST(FileWatchTest, FileSystemsWhoseChangesTheKernelMayNotHearOfAreNotTrusted) {
  struct Case {
    const char* name;
    long type;
    bool trusted;
  };
  // The refused rows are network file systems, FUSE and proc, whose content can change without a
  // local write for the kernel to report.
  const Case cases[] = {
      {"ext4", 0xEF53, true},      {"tmpfs", 0x01021994, true},   {"xfs", 0x58465342, true},
      {"btrfs", 0x9123683E, true}, {"overlay", 0x794C7630, true}, {"NFS", 0x6969, false},
      {"CIFS", 0xFF534D42, false}, {"SMB2", 0xFE534D42, false},   {"FUSE", 0x65735546, false},
      {"9p", 0x01021997, false},   {"Ceph", 0x00C36400, false},   {"proc", 0x9FA0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(FileWatch::reportsChanges(c.type), c.trusted) << c.name;
}

// A change completed before a look is seen by that look whichever thread looks, even while
// another thread has taken the change's event from the queue and not counted it yet.
TEST(FileWatchTest, EveryThreadSeesAChangeCompletedBeforeItLooks) {
  Tree tree;
  FileWatch watch;
  const std::string page = tree.at("pages/status.html");
  ASSERT_TRUE(watch.cover(page));
  constexpr int kChanges = 200;
  std::atomic<int> changesDone{0};
  std::atomic<bool> missed{false};
  std::vector<std::thread> lookers;
  // A change that starts after a look has returned (the count read after the look tells) and
  // is done before the next look starts must give that look another generation. Changes are
  // made one after the other: the second after the count read is such a one.
  for (int i = 0; i < 6; ++i) {
    lookers.emplace_back([&] {
      FileWatch::Generation previous = watch.now();
      int doneAfterPrevious = changesDone.load();
      while (doneAfterPrevious < kChanges) {
        // Read before the look; read after it, the count could include a change that finished too
        // late for this look to see.
        const int doneBefore = changesDone.load();
        const FileWatch::Generation now = watch.now();
        // Say 5 changes were counted after the previous look. The sixth may already have been on
        // disk during that look, but the seventh starts only once the sixth is counted, and so
        // after that reading. With 7 or more counted before this look, an equal generation means a
        // missed change.
        if (doneBefore >= doneAfterPrevious + 2 && now == previous) missed = true;
        previous = now;
        doneAfterPrevious = changesDone.load();
      }
    });
  }
  for (int i = 0; i < kChanges; ++i) {
    write(page, std::to_string(i));
    // Counted after write() has returned and the file is closed, so a counted change is a
    // completed one.
    changesDone.fetch_add(1);
  }
  // The threads use this test's locals by reference, so they have to end before those go out of
  // scope. They do end, because the count reaches kChanges in the loop above.
  for (std::thread& looker : lookers) looker.join();
  EXPECT_FALSE(missed.load());
}

}  // namespace
}  // namespace emberd
