// The report of every finished copy to the status page's history, through a recorder the status
// module installs.
#pragma once

#include <cstdint>

namespace emberd {

/// Where the end of every written copy is reported besides the statistics files: the status
/// page keeps a short history of finished jobs. The statistics code does not depend on the web
/// module; DaemonStatus installs the recorder that feeds the status page at start-up, and until
/// then reports go nowhere.

/// Receives one finished job: date "YYYYMMDD" and time "HH:MM:SS" of its end, the user as
/// "user@peer", the bytes written, the result text ("OK" or the error, blanks as "_") and
/// whether the copy was written. Called while the sessions statistics lock is held, so it must
/// not record a job itself.
using JobHistoryRecorder = void (*)(const char* date, const char* time, const char* user,
                                    std::int64_t bytes, const char* result, bool written);

/// Installs the recorder (null: reports are dropped again).
void setJobHistoryRecorder(JobHistoryRecorder recorder);

/// Hands one finished job to the installed recorder, if any.
void reportJobToHistory(const char* date, const char* time, const char* user, std::int64_t bytes,
                        const char* result, bool written);

}  // namespace emberd
