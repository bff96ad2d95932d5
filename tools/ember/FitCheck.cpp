// The check before an upload that a burn fits the server's session limit and the medium.
#include "FitCheck.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "ClientError.h"
#include "StatusJson.h"
#include "StatusPage.h"
#include "Units.h"

namespace emberd::ember {
namespace {

constexpr std::uint64_t cdSectors = 360000;    // 80 minutes of 75 sectors a second
constexpr std::uint64_t dvdSectors = 2295104;  // single layer DVD+R and DVD+RW
constexpr std::uint64_t bdSectors = 12219392;  // single layer BD-R and BD-RE, 25 GB
constexpr std::uint64_t dataSectorBytes = 2048;

/// Megabytes as the status page counts them; below one the bytes, so that two small sizes
/// never read the same.
std::string megabytes(std::uint64_t bytes) {
  if (bytes < 1024 * 1024) return std::to_string(bytes) + " bytes";
  return megabytesText(static_cast<double>(bytes)) + " MB";
}

std::string mediumName(Medium medium) {
  switch (medium) {
    case Medium::cd: return "a CD";
    case Medium::dvdPlusRW: return "a DVD+RW";
    case Medium::dvdPlusR: return "a DVD+R";
    case Medium::bdR: return "a BD-R";
    case Medium::bdRE: return "a BD-RE";
  }
  return "the medium";
}

/// The largest capacity status.json reports for a writer's medium of the kind asked for (or
/// of no kind named), if any does: a writer busy with a disc of another kind says nothing of
/// this one.
std::optional<std::uint64_t> reportedCapacity(const nlohmann::json& status, Medium asked) {
  std::optional<std::uint64_t> capacity;
  for (const nlohmann::json& writer : StatusJson::elements(status, "writers")) {
    const nlohmann::json medium = StatusJson::member(writer, "medium");
    const std::string name = StatusJson::text(medium, "name");
    if (!name.empty() && !FitCheck::sameMedium(name, asked)) continue;
    const double reported = StatusJson::number(medium, "capacity_bytes");
    if (reported > 0)
      capacity = std::max(capacity.value_or(0), static_cast<std::uint64_t>(reported));
  }
  return capacity;
}

}  // namespace

std::uint64_t FitCheck::nominalCapacity(Medium medium) {
  switch (medium) {
    case Medium::cd: return cdSectors * dataSectorBytes;
    case Medium::dvdPlusRW:
    case Medium::dvdPlusR: return dvdSectors * dataSectorBytes;
    case Medium::bdR:
    case Medium::bdRE: return bdSectors * dataSectorBytes;
  }
  return cdSectors * dataSectorBytes;
}

bool FitCheck::sameMedium(const std::string& reportedName, Medium medium) {
  const std::string word = setMediumWord(medium);
  if (medium == Medium::cd) return reportedName.rfind("CD", 0) == 0;
  return reportedName == word;
}

std::string FitCheck::setMediumWord(Medium medium) {
  switch (medium) {
    case Medium::cd: return "CD-R";
    case Medium::dvdPlusRW: return "DVD+RW";
    case Medium::dvdPlusR: return "DVD+R";
    case Medium::bdR: return "BD-R";
    case Medium::bdRE: return "BD-RE";
  }
  return "CD-R";
}

std::optional<std::uint64_t> FitCheck::limitFromStatusPage(const std::string& html) {
  for (const CounterRow& row : StatusPage::parse(html).counters) {
    for (const std::string& value : row.values) {
      if (value.find("per project") == std::string::npos) continue;
      const long long megabytes = std::atoll(value.c_str());
      if (megabytes > 0) return static_cast<std::uint64_t>(megabytes) * 1024 * 1024;
    }
  }
  return std::nullopt;
}

void FitCheck::check(std::uint64_t bytes, std::optional<std::uint64_t> limit,
                     std::optional<std::uint64_t> capacity, const std::string& medium) {
  if (limit && bytes > *limit)
    throw ClientError(ExitStatus::refused, "the data does not fit: it takes " + megabytes(bytes) +
                                               ", more than the server's limit of " +
                                               megabytes(*limit) +
                                               " per session; nothing was uploaded");
  if (capacity && bytes > *capacity)
    throw ClientError(ExitStatus::refused, "the data does not fit: it takes " + megabytes(bytes) +
                                               ", more than " + medium + " holds (" +
                                               megabytes(*capacity) + "); nothing was uploaded");
}

void FitCheck::checkWithServer(const ServerSettings& server, const JobSettings& job,
                               std::uint64_t bytes, bool imageOrData) {
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> capacity;
  // A server that cannot be reached stops the job here, as the session would; one that does
  // not serve a document is only not asked about it.
  const auto json =
      StatusPage::fetchIfServed(server.host, server.port, "/status.json", "status.json");
  try {
    if (json) {
      const nlohmann::json status = StatusJson::parse(*json);
      const double reported =
          StatusJson::number(StatusJson::member(status, "spool"), "session_limit_bytes");
      if (reported > 0) limit = static_cast<std::uint64_t>(reported);
      capacity = reportedCapacity(status, job.medium);
    }
  } catch (const ClientError&) {
    // Not JSON: an older server's page; its limit is on the status page.
  }
  if (!limit) {
    const auto page =
        StatusPage::fetchIfServed(server.host, server.port, "/status.html", "status page");
    if (page) limit = limitFromStatusPage(*page);
  }
  // Overburning writes past the nominal size, and audio tracks change size when converted:
  // only the limit applies to them.
  if (!capacity && imageOrData && !job.overburn) capacity = nominalCapacity(job.medium);
  if (!imageOrData) capacity.reset();
  check(bytes, limit, capacity, mediumName(job.medium));
}

}  // namespace emberd::ember
