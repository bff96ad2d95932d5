// The subcommands of ember; each returns the program's exit status or throws ClientError.
#pragma once

#include "Invocation.h"

namespace emberd::ember {

int runStatus(const Invocation& invocation);
int runStatusJson(const Invocation& invocation);
int runWatch(const Invocation& invocation);
int runBurn(const Invocation& invocation);
int runBlank(const Invocation& invocation);
int runCopy(const Invocation& invocation);
int runSessions(const Invocation& invocation);
int runAccount(const Invocation& invocation);
int runPasswd(const Invocation& invocation);
int runCancel(const Invocation& invocation);
// Prints nothing until the whole list has arrived, so a refusal throws before any table is begun.
// An empty list is a success.
int runJobs(const Invocation& invocation);
// Needs the job's id as the first operand. Returns success also when the server goes on with the
// job by itself.
int runRerun(const Invocation& invocation);
int runHold(const Invocation& invocation);
int runRelease(const Invocation& invocation);
int runReport(const Invocation& invocation);

}  // namespace emberd::ember
