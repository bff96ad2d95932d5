// SourceTree: writing the tree, copying it the plain way, and waiting for the spool to hold what
// was uploaded.
#include "support/SourceTree.h"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/ChildProgram.h"
#include "support/DaemonFixture.h"

namespace emberd::bench {

namespace fs = std::filesystem;

namespace {

constexpr int kSpoolCleanupSeconds = 120;

}  // namespace

// The offsets 1000 and 100000 keep the names equally long, up to 9000 directories and 900000
// files. File 450 is "d1002/f100450", as 450 / 200 is 2.
SourceTree SourceTree::make(const fs::path& root, int count, size_t bytes) {
  SourceTree tree{root, {}, {}, bytes};
  std::string content(bytes, '\0');
  for (int n = 0; n < count; ++n) {
    // True for n = 0 as well, so a directory exists before the first file name is built from
    // directories.back().
    if (n % kFilesPerDirectory == 0) {
      tree.directories.push_back("d" + std::to_string(1000 + n / kFilesPerDirectory));
      fs::create_directories(root / tree.directories.back());
    }
    // The bytes depend only on i + 7 * n, so each file holds the sequence of the one before it
    // moved on by 7 bytes, and every run writes the same tree.
    for (size_t i = 0; i < content.size(); ++i)
      content[i] = static_cast<char>((i + 7 * n) * 2654435761u >> 11);
    tree.files.push_back(tree.directories.back() + "/f" + std::to_string(100000 + n));
    std::ofstream(root / tree.files.back(), std::ios::binary) << content;
  }
  return tree;
}

// The tree must hold at least one file, because the final check looks at files.back().
void SourceTree::copyByTarOverSocat(const fs::path& target) const {
  fs::create_directories(target);
  const std::string port = std::to_string(test_support::freePort());
  ChildProgram receiver({"bash", "-c",
                         "socat -u TCP-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr - | tar x -C " +
                             target.string()});
  // Nothing waits for the receiver to listen. The sender retries instead, 500 times at 2 ms, which
  // bridges about one second.
  ChildProgram sender({"bash", "-c",
                       "tar c -C " + root.string() + " . | socat -u - TCP:127.0.0.1:" + port +
                           ",retry=500,interval=0.002"});
  receiver.start();
  sender.start();
  const int sent = sender.wait();
  const int received = receiver.wait();
  // A shell pipeline gives the status of its last command: `sent` is that of the sending socat,
  // `received` that of the unpacking tar. The file check below adds evidence that data came
  // through.
  if (sent != 0 || received != 0) throw std::runtime_error("tar | socat failed");
  if (!fs::exists(target / files.back())) throw std::runtime_error("tar x left no files");
}

std::set<std::string> entriesOf(const fs::path& dir) {
  std::set<std::string> names;
  // Sessions are directories; the spool's own files (the count of session numbers) come and
  // stay.
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_directory()) names.insert(entry.path().filename());
  }
  return names;
}

void waitForSpool(const fs::path& spool, const std::set<std::string>& before) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(kSpoolCleanupSeconds);
  // Compares the whole sets, so a session of someone else that appears or goes meanwhile also
  // keeps this waiting until the deadline. `before` has to be taken before the upload starts.
  while (entriesOf(spool) != before) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("the daemon did not remove the session");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // no event to wait for
  }
}

}  // namespace emberd::bench
