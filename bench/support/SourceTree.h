// SourceTree: a tree of many small files for the upload benchmarks, and its plain copy by tar over
// socat.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace emberd::bench {

/// A tree of many small files for the upload benchmarks: "dNNNN/fNNNNNN", a directory per
/// kFilesPerDirectory files, the content of each file different.
struct SourceTree {
  static constexpr int kFilesPerDirectory = 200;

  /// Writes `count` files of `bytes` each below `root`.
  static SourceTree make(const std::filesystem::path& root, int count, size_t bytes);

  /// The plain way to carry the tree to another place: packed by tar, over a loopback TCP
  /// connection by socat, unpacked by tar into `target` (made). Returns when the unpacking
  /// tar has ended; throws std::runtime_error when a tool fails.
  void copyByTarOverSocat(const std::filesystem::path& target) const;

  std::filesystem::path root;
  std::vector<std::string> directories;  // relative paths
  std::vector<std::string> files;        // relative paths
  size_t fileBytes = 0;
};

/// The names of the directories in `dir` (the sessions, in a spool).
std::set<std::string> entriesOf(const std::filesystem::path& dir);

/// Waits until `spool` holds exactly `before` again: the daemon has removed a temporary
/// session after its connection ended, so that the deletion does not run into the next
/// measurement. Not timed; throws std::runtime_error after two minutes.
void waitForSpool(const std::filesystem::path& spool, const std::set<std::string>& before);

}  // namespace emberd::bench
