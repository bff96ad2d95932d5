// The disc report of a finished job: what each of its copies is, as one JSON document.
#pragma once

#include <string>

#include "jobs/JobSnapshot.h"

namespace emberd {

/// The report of `job` as a JSON document: the job (id, kind, owner, its times and end, the
/// SHA-256 of its manifest) and for each copy its writer (number from 1 and name), medium
/// (type, capacity), asked speed, start and end, bytes, writing rate (bytes a second and as a
/// multiple of the medium's 1x), the SHA-256 of the image as read back and the verification's
/// result with the files that differ. Unknown values are null.
std::string jobReportJson(const JobSnapshot& job);

}  // namespace emberd
