// finishedJobOf: a finished job of the registry as the history of the status documents shows it.
#pragma once

#include <vector>

#include "jobs/JobSnapshot.h"
#include "web/StatusSource.h"

namespace emberd {

/// `job`, which has ended, as a history entry: the owner's shown name, the bytes written over
/// its copies, the result as a word and as today's text ("OK" or the message with blanks as
/// "_"), and for a failure the sentence the client was told.
StatusSource::FinishedJob finishedJobOf(const JobSnapshot& job);

/// The copies of `job` as the status documents show them, the writers numbered from 1.
std::vector<StatusSource::CopyRecord> copyRecordsOf(const JobSnapshot& job);

}  // namespace emberd
