// ApiJobView: a job of the registry as the JSON API shows it, with the live progress of its copy.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "jobs/JobSnapshot.h"
#include "web/StatusSource.h"

namespace emberd {

/// The JSON of one job for the API: what /status.json says of a job (kind, user, peer, times,
/// state, copies) and the registry's record (result, reason, message, each copy), with the
/// live figures of the copy being written (bytes, rate, time left, from the writer that works
/// for it) and the job's place in the writers' queue while it waits.
class ApiJobView {
 public:
  /// The devices and waits of one look at the daemon's state, for a list of jobs.
  struct Moment {
    std::vector<StatusSource::Device> writers;
    std::vector<StatusSource::Waiting> queue;
  };
  /// The daemon's state now.
  static Moment now();
  static nlohmann::json of(const JobSnapshot& job, const Moment& moment);
};

}  // namespace emberd
