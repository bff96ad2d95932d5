// IsoDisc: opening the ISO 9660 file system through libiso9660 and reading its directories and
// files by their best names.
#include "IsoDisc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace emberd {

namespace {

constexpr uint64_t rockRidgeScanLimit = 1000;

// Turns "README.TXT;1" into "README.TXT" and "MAKEFILE.;1" into "MAKEFILE". The version has to go
// first, because only then is the dot at the end.
std::string plainName(const char* name) {
  std::string result(name);
  size_t semicolon = result.find(';');
  if (semicolon != std::string::npos) result.erase(semicolon);
  if (!result.empty() && result.back() == '.') result.pop_back();
  return result;
}

constexpr uint64_t blockBytes = 2048;

// The blocks of the disc or image file at `path`: its end, which for a device is its size;
// no limit when that cannot be told.
uint64_t blocksOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return UINT64_MAX;
  const off_t end = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  return end > 0 ? static_cast<uint64_t>(end) / blockBytes : UINT64_MAX;
}

// Whether the directory at `path` exists and its extent lies within `blocks`. The library
// reads a directory into memory whole, so a damaged record that claims gigabytes would cost
// that much before a single block of it is read.
bool withinDisc(iso9660_t* iso, const std::string& path, uint64_t blocks) {
  iso9660_stat_t* stat = iso9660_ifs_stat(iso, path.c_str());
  if (!stat) return false;
  const bool within = stat->secsize <= blocks;
  iso9660_stat_free(stat);
  return within;
}

// Whether an entry among the first `limit` of the tree below `path` carries Rock Ridge data.
// The library's own look (iso9660_have_rr) reads through a null root record on a damaged
// image; this one takes a directory that cannot be read as one without Rock Ridge.
bool hasRockRidge(iso9660_t* iso, const std::string& path, uint64_t blocks, uint64_t& limit) {
  if (!withinDisc(iso, path, blocks)) return false;
  CdioISO9660FileList_t* entries = iso9660_ifs_readdir(iso, path.c_str());
  if (!entries) return false;
  bool found = false;
  std::vector<std::string> directories;
  CdioListNode_t* node;
  _CDIO_LIST_FOREACH(node, entries) {
    if (found || limit == 0) break;
    --limit;
    auto* stat = static_cast<iso9660_stat_t*>(_cdio_list_node_data(node));
    found = stat->rr.b3_rock == yep;
    if (stat->type == iso9660_stat_s::_STAT_DIR && std::strcmp(stat->filename, ".") != 0 &&
        std::strcmp(stat->filename, "..") != 0) {
      directories.push_back((path == "/" ? "/" : path + "/") + stat->filename);
    }
  }
  iso9660_filelist_free(entries);
  for (const std::string& directory : directories) {
    if (found || limit == 0) break;
    found = hasRockRidge(iso, directory, blocks, limit);
  }
  return found;
}

}  // namespace

IsoDisc::IsoDisc(const std::string& path) : discBlocks(blocksOf(path)) {
  iso.reset(iso9660_open_ext(path.c_str(), ISO_EXTENSION_ROCK_RIDGE));
  if (!iso) throw std::runtime_error("cannot read an ISO 9660 file system in " + path);
  uint64_t limit = rockRidgeScanLimit;
  if (hasRockRidge(iso.get(), "/", discBlocks, limit)) {
    namingMode = Naming::rockRidge;
    return;
  }
  iso.reset(iso9660_open_ext(path.c_str(), ISO_EXTENSION_JOLIET));
  if (!iso) throw std::runtime_error("cannot read an ISO 9660 file system in " + path);
  if (iso9660_ifs_get_joliet_level(iso.get()) > 0) {
    namingMode = Naming::joliet;
    return;
  }
  iso.reset(iso9660_open_ext(path.c_str(), ISO_EXTENSION_NONE));
  if (!iso) throw std::runtime_error("cannot read an ISO 9660 file system in " + path);
  namingMode = Naming::iso9660;
}

std::vector<IsoDisc::Entry> IsoDisc::list(const std::string& path) const {
  CdioISO9660FileList_t* entries = withinDisc(iso.get(), path, discBlocks)
                                       ? iso9660_ifs_readdir(iso.get(), path.c_str())
                                       : nullptr;
  if (!entries) throw std::runtime_error("cannot read the directory " + path + " on the disc");
  std::vector<Entry> result;
  CdioListNode_t* node;
  _CDIO_LIST_FOREACH(node, entries) {
    auto* stat = static_cast<iso9660_stat_t*>(_cdio_list_node_data(node));
    if (std::strcmp(stat->filename, ".") == 0 || std::strcmp(stat->filename, "..") == 0) continue;
    Entry entry;
    entry.name = namingMode == Naming::iso9660 ? plainName(stat->filename) : stat->filename;
    entry.directory = stat->type == iso9660_stat_s::_STAT_DIR;
    entry.lsn = static_cast<uint32_t>(stat->lsn);
    entry.size = stat->size;
    result.push_back(entry);
  }
  iso9660_filelist_free(entries);
  return result;
}

long IsoDisc::read(uint32_t lsn, void* buffer, long blocks) const {
  return iso9660_iso_seek_read(iso.get(), buffer, static_cast<lsn_t>(lsn), blocks);
}

uint64_t IsoDisc::volumeBlocks() const {
  unsigned char descriptor[blockBytes];
  if (read(16, descriptor, 1) != static_cast<long>(blockBytes)) return 0;
  if (descriptor[0] != 1 || std::memcmp(descriptor + 1, "CD001", 5) != 0) return 0;
  return descriptor[80] | (descriptor[81] << 8) | (descriptor[82] << 16) |
         (static_cast<uint64_t>(descriptor[83]) << 24);
}

}  // namespace emberd
