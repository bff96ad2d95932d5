// Building the disc report of a finished job from its record in the history.
#include "jobs/JobReport.h"

#include <nlohmann/json.hpp>

namespace emberd {

namespace {

using nlohmann::json;

json textOrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

// Negative stands for unknown, as in the -1 defaults of CopyDetails; 0 is a real value and is
// kept.
template <typename Number>
json knownOrNull(Number value) {
  return value >= 0 ? json(value) : json(nullptr);
}

/// Bytes a second over the write; null when the write's time is not known.
json writeRate(const CopySnapshot& copy) {
  // Guards the division, and makes the rate unknown when nothing was written.
  if (copy.writeSeconds <= 0 || copy.bytes <= 0) return nullptr;
  return static_cast<double>(copy.bytes) / copy.writeSeconds;
}

/// The writing rate as a multiple of the medium's 1x, to one decimal.
json writeRateX(const CopySnapshot& copy) {
  const json rate = writeRate(copy);
  if (rate.is_null() || copy.oneXRate <= 0) return nullptr;
  // Adding 0.5 before the cast cuts off the fraction rounds to the nearest tenth: 5,500,000 bytes
  // a second at a 1x of 1,350,000 gives 4.07, then 40.7, 41.2, 41 and at last 4.1. This holds for
  // positive values, which the tests above ensure.
  return static_cast<double>(
             static_cast<long long>(rate.get<double>() / copy.oneXRate * 10 + 0.5)) /
         10;
}

// Writers are indexed from 0 but reported from 1, so index 0 becomes 1 and -1 becomes null. Times
// and speeds of 0 also become null, and an empty verification is spelled out as not_verified.
json copyReport(const CopySnapshot& copy, int copies) {
  return json{
      {"copy", copy.number},
      {"copies", copies},
      {"writer", copy.writer >= 0 ? json(copy.writer + 1) : json(nullptr)},
      {"writer_name", textOrNull(copy.writerName)},
      {"medium", textOrNull(copy.medium)},
      {"capacity_bytes", knownOrNull(copy.capacityBytes)},
      {"speed", copy.speed > 0 ? json(copy.speed) : json(nullptr)},
      {"started", copy.started > 0 ? json(copy.started) : json(nullptr)},
      {"ended", copy.ended > 0 ? json(copy.ended) : json(nullptr)},
      {"bytes", copy.bytes},
      {"result", textOrNull(copy.result)},
      {"message", textOrNull(copy.message)},
      {"rate", writeRate(copy)},
      {"rate_x", writeRateX(copy)},
      {"one_x_rate", copy.oneXRate > 0 ? json(copy.oneXRate) : json(nullptr)},
      {"image_sha256", textOrNull(copy.imageSha256)},
      {"image_bytes", knownOrNull(copy.imageBytes)},
      {"verification", copy.verification.empty() ? "not_verified" : copy.verification},
      {"difference_count", copy.differenceCount},
      {"differences", copy.differences},
  };
}

}  // namespace

std::string jobReportJson(const JobSnapshot& job) {
  // Starts as an array, so a job without copies reports an empty list and not null.
  json copies = json::array();
  for (const CopySnapshot& copy : job.copies) copies.push_back(copyReport(copy, job.copiesTotal));
  const json report{
      {"id", job.id},
      {"kind", job.kind},
      {"owner", textOrNull(job.owner.shownName())},
      {"submitted", job.submitted},
      {"ended", job.ended > 0 ? json(job.ended) : json(nullptr)},
      {"result", textOrNull(job.result)},
      {"message", textOrNull(job.message)},
      {"copies_total", job.copiesTotal},
      {"copies_done", job.copiesDone},
      {"bytes", job.bytes},
      {"manifest_sha256", textOrNull(job.manifestSha256)},
      {"copies", copies},
  };
  // Written on one line. Text such as names and messages may hold bytes that are not valid UTF-8;
  // the replace handler substitutes them, where the default one would throw and give no report.
  return report.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace emberd
