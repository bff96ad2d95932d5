// LineDumps: counting the dumps (those of earlier runs too) and removing the oldest beyond the
// limit.
#include "daemon/LineDumps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "foundation/DirectoryHandle.h"
#include "foundation/NeverDestroyed.h"

namespace emberd {

LineDumps& LineDumps::instance() {
  // Never destroyed: connection threads may still dump while the process exits.
  static NeverDestroyed<LineDumps> dumps;
  return dumps.value;
}

void LineDumps::added(const std::string& directory, const std::string& path, int limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (scanned_ != directory) scan(directory);
  // A name used again (the counter starts from 0 in every run) is one file, now the newest.
  files_.erase(std::remove(files_.begin(), files_.end(), path), files_.end());
  files_.push_back(path);
  while (static_cast<int>(files_.size()) > std::max(limit, 0)) {
    unlink(files_.front().c_str());
    files_.pop_front();
  }
}

void LineDumps::scan(const std::string& directory) {
  files_.clear();
  scanned_ = directory;
  DirectoryHandle folder = openDirectory(directory.c_str());
  if (!folder) return;
  std::vector<std::pair<long long, std::string>> found;  // modification time, path
  while (dirent* entry = readdir(folder.get())) {
    std::string path = directory + "/" + entry->d_name;
    struct stat info;
    if (entry->d_name[0] == '.' || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      continue;
    }
    long long modified =
        static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    found.emplace_back(modified, std::move(path));
  }
  std::sort(found.begin(), found.end());
  for (auto& [modified, path] : found) files_.push_back(std::move(path));
}

}  // namespace emberd
