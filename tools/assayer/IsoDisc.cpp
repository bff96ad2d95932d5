/*
 * Reads directories and blocks from an ISO 9660 image through libcdio. The constructor settles on
 * one naming scheme, preferring Rock Ridge, then Joliet, then plain names, and list and read use
 * the handle it leaves open.
 */
#include "IsoDisc.h"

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

}  // namespace

IsoDisc::IsoDisc(const std::string& path) {
  iso.reset(iso9660_open_ext(path.c_str(), ISO_EXTENSION_ROCK_RIDGE));
  if (!iso) throw std::runtime_error("cannot read an ISO 9660 file system in " + path);
  // The scan gives up after the limit and may answer "dunno"; anything but yep moves on to Joliet.
  if (iso9660_have_rr(iso.get(), rockRidgeScanLimit) == yep) {
    namingMode = Naming::rockRidge;
    return;
  }
  // The image is reopened because the extensions are chosen at opening and decide which names
  // readdir returns.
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
  CdioISO9660FileList_t* entries = iso9660_ifs_readdir(iso.get(), path.c_str());
  if (!entries) throw std::runtime_error("cannot read the directory " + path + " on the disc");
  std::vector<Entry> result;
  CdioListNode_t* node;
  _CDIO_LIST_FOREACH(node, entries) {
    auto* stat = static_cast<iso9660_stat_t*>(_cdio_list_node_data(node));
    if (std::strcmp(stat->filename, ".") == 0 || std::strcmp(stat->filename, "..") == 0) continue;
    Entry entry;
    // Names from the extensions are kept as they are, since a semicolon or final dot may belong to
    // them.
    entry.name = namingMode == Naming::iso9660 ? plainName(stat->filename) : stat->filename;
    entry.directory = stat->type == iso9660_stat_s::_STAT_DIR;
    entry.lsn = static_cast<uint32_t>(stat->lsn);
    entry.size = stat->size;
    result.push_back(entry);
  }
  // Names were copied into the entries, so the list can be freed.
  iso9660_filelist_free(entries);
  return result;
}

long IsoDisc::read(uint32_t lsn, void* buffer, long blocks) const {
  return iso9660_iso_seek_read(iso.get(), buffer, static_cast<lsn_t>(lsn), blocks);
}

}  // namespace emberd
