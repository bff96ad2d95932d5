// Medium: a fresh disc of each kind, the blocks its tracks use and leave free, and the names of the
// kinds.
#include "Medium.h"

namespace emberd {

namespace {

// Lead-out and lead-in that a CD session costs before the next one may start, in blocks.
constexpr long firstSessionGap = 11400;
// Applies after the second and each later session.
constexpr long laterSessionGap = 6900;
constexpr long cdCapacity = 359849;
constexpr long dvdCapacity = 2295104;
constexpr long bdCapacity = 12219392;    // 25.0 GB, single layer
constexpr long bdDLCapacity = 24438784;  // 50.0 GB, dual layer

struct KindName {
  MediumKind kind;
  const char* name;
};
// Used in both directions, name to kind and kind to name; its order is also the order of the
// printed list.
constexpr KindName kindNames[] = {
    {MediumKind::none, "none"},      {MediumKind::cdr, "cd-r"},
    {MediumKind::cdrw, "cd-rw"},     {MediumKind::dvdPlusRW, "dvd+rw"},
    {MediumKind::dvdPlusR, "dvd+r"}, {MediumKind::cdrom, "cd-rom"},
    {MediumKind::bdr, "bd-r"},       {MediumKind::bdre, "bd-re"},
    {MediumKind::bdrDL, "bd-r-dl"},  {MediumKind::bdreDL, "bd-re-dl"},
};

// Multiples of 16 stay as they are: 16 gives 16 and 17 gives 32.
long roundUpTo16(long blocks) { return (blocks + 15) / 16 * 16; }

}  // namespace

Medium Medium::fresh(MediumKind kind) {
  Medium medium;
  medium.kind = kind;
  if (kind == MediumKind::none) return medium;
  medium.capacity = medium.isDVD() ? dvdCapacity : cdCapacity;
  if (medium.isBD())
    medium.capacity =
        kind == MediumKind::bdrDL || kind == MediumKind::bdreDL ? bdDLCapacity : bdCapacity;
  // Rewritable discs start unformatted. The rest are marked formatted, as they need no such step;
  // a CD-RW is among them because rewritable() covers only DVD and BD kinds.
  medium.formatted = !medium.rewritable();
  return medium;
}

bool Medium::isBD() const {
  return kind == MediumKind::bdr || kind == MediumKind::bdre || kind == MediumKind::bdrDL ||
         kind == MediumKind::bdreDL;
}

bool Medium::rewritable() const {
  return kind == MediumKind::dvdPlusRW || kind == MediumKind::bdre || kind == MediumKind::bdreDL;
}

bool Medium::isCD() const {
  return kind == MediumKind::cdr || kind == MediumKind::cdrw || kind == MediumKind::cdrom;
}

// Looks at the last track only, so tracks must be kept in ascending order.
long Medium::usedBlocks() const {
  return tracks.empty() ? 0 : tracks.back().start + tracks.back().blocks;
}

// A session may have several tracks; the first one carrying the last session's number gives the
// start.
long Medium::lastSessionStart() const {
  if (tracks.empty()) return 0;
  int last = tracks.back().session;
  for (const Track& track : tracks)
    if (track.session == last) return track.start;
  return 0;
}

// A CD with one session ending at block 1000 continues at 12400. DVD and BD have no such gap and
// only round up to 16 blocks.
long Medium::nextWritable() const {
  if (tracks.empty()) return 0;
  if (forDVDTools()) return roundUpTo16(usedBlocks());
  return usedBlocks() + (sessions() == 1 ? firstSessionGap : laterSessionGap);
}

long Medium::freeBlocks() const {
  if (closed) return 0;
  // The gap can reach past the end of a nearly full disc, so a negative result becomes 0.
  long free = capacity - nextWritable();
  return free > 0 ? free : 0;
}

std::string mediumKindName(MediumKind kind) {
  for (const KindName& entry : kindNames)
    if (entry.kind == kind) return entry.name;
  return "none";
}

// The match is exact and case-sensitive; an unknown name gives no value, which differs from the
// valid name "none".
std::optional<MediumKind> parseMediumKind(const std::string& name) {
  for (const KindName& entry : kindNames)
    if (name == entry.name) return entry.kind;
  return std::nullopt;
}

std::string mediumKindList() {
  std::string list;
  for (const KindName& entry : kindNames) {
    if (!list.empty()) list += ", ";
    list += entry.name;
  }
  return list;
}

}  // namespace emberd
