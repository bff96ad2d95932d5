// The JSON form of a finished job, one line of the job history file.
#pragma once

#include <optional>
#include <string>

#include "jobs/JobSnapshot.h"

namespace emberd {

/// `job` as one line of JSON without a line end: every field of the snapshot.
std::string jobToJsonLine(const JobSnapshot& job);

/// The job of one line written by jobToJsonLine; none when the line is no such record (a line
/// cut short by a crash, or damaged).
std::optional<JobSnapshot> jobFromJsonLine(const std::string& line);

}  // namespace emberd
