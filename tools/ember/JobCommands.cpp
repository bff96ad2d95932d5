// The job subcommands: burn, blank and copy. Each checks what it can locally, connects, sets
// the job options, and hands the job command to a JobRunner.
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "ClientError.h"
#include "DiscReaders.h"
#include "FitCheck.h"
#include "JobRunner.h"
#include "PercentEscapes.h"
#include "ProgressDisplay.h"
#include "RemoteCancel.h"
#include "ServerSession.h"
#include "SessionSlotWait.h"
#include "Subcommands.h"
#include "UploadPlan.h"
#include "Uploader.h"

namespace emberd::ember {
namespace {

constexpr std::size_t maxVolumeIdLength = 32;

// A named session is kept on the server and so needs an account; one without a name may run
// anonymously.
ServerSession::Identity identityFor(const Invocation& invocation) {
  return invocation.sessionName.empty() ? ServerSession::Identity::anonymousAllowed
                                        : ServerSession::Identity::accountRequired;
}

void requireFeature(const ServerInfo& info, const std::string& feature,
                    const std::string& refusal) {
  if (!info.has(feature)) throw ClientError(ExitStatus::refused, refusal);
}

/// Checks the options against what the server announced in its greeting.
void checkAgainstServer(const ServerInfo& info, const JobSettings& job) {
  if (job.copies > info.maxCopies)
    throw ClientError(ExitStatus::refused,
                      "the server writes at most " + std::to_string(info.maxCopies) +
                          (info.maxCopies == 1 ? " copy" : " copies") + " per job");
  if (job.verify) requireFeature(info, "verify", "the server does not verify discs");
  if (job.overburn)
    requireFeature(info, "overburnSupport", "the server does not allow overburning");
  if (job.medium != Medium::cd)
    requireFeature(info, "DVDplusRWSupport", "the server does not write DVD media");
}

/// Asks the server whether a job of `copies` discs stays within the account's quotas, before
/// anything is uploaded; a server that knows no quotas (an unknown command) lets it go.
void checkQuota(ProtocolClient& client, int copies) {
  const Reply reply = client.command("getQuota " + std::to_string(copies));
  if (!reply.ok && reply.text.rfind("quota:", 0) == 0)
    throw ClientError(ExitStatus::refused, reply.text);
}

// Sends nothing for an option that is off, which then keeps the state the server has for it.
void set(ProtocolClient& client, bool wanted, const std::string& line) {
  if (wanted) client.require(line, "the server refused " + line);
}

/// More than one copy: asks that they run on every free writer of the server; a server that
/// refuses writes them one after the other.
void setCopies(ProtocolClient& client, int copies) {
  if (copies <= 1) return;
  client.require("setCopies " + std::to_string(copies), "the server refused the copies");
  client.command("setSpreadCopies on");
}

/// Options shared by all jobs; the others are set by the subcommand.
void setCommonOptions(ProtocolClient& client, const JobSettings& job, bool withMedium) {
  if (job.speed)
    client.require("setSpeed " + std::to_string(*job.speed), "the server refused the speed");
  if (withMedium && job.medium != Medium::cd)
    client.require("setMedium " + FitCheck::setMediumWord(job.medium),
                   "the server refused the medium");
  if (withMedium && !job.defectManagement)
    client.require("setDefectManagement off", "the server refused to write without spare areas");
  if (job.priority)
    client.require("setPriority " + std::to_string(*job.priority),
                   "the server refused the priority");
  set(client, job.simulate, "setLaserOff");
  set(client, job.offline, "setBurnOffline");
}

void setBurnOptions(ProtocolClient& client, const Invocation& invocation) {
  const JobSettings& job = invocation.job;
  setCommonOptions(client, job, true);
  set(client, job.joliet, "setJoliet");
  set(client, job.rockRidge, "setRockRidge");
  set(client, !job.multiSession, "setCloseCD");
  set(client, job.hfs, "setHFS");
  setCopies(client, job.copies);
  set(client, job.verify, "setVerify");
  if (job.manifest) set(client, true, *job.manifest ? "setManifest on" : "setManifest off");
  set(client, job.blankFirst, "setBlankTOC");
  set(client, job.requireEmpty, "setWarnIfNotEmpty");
  set(client, job.dao, "setDAO");
  set(client, job.overburn, "setOverburn");
  set(client, job.format, "setFormat");
  set(client, job.dvdVideo, "setDVDVideo");
  // The server decodes the volume ID twice, so it is escaped twice.
  if (job.volumeId)
    client.require("setVolumeID " + encodeArgument(encodeArgument(*job.volumeId)),
                   "the server refused the volume ID");
  if (job.bootImage)
    client.require("setBootImage " + encodeArgument(*job.bootImage),
                   "the server refused the boot image");
}

// `plan` is null when a stored session is burned again; its files are not known here, so the boot
// image goes unchecked then. The volume ID is measured in bytes as given, before any escaping.
void checkBurnLocally(const Invocation& invocation, const UploadPlan* plan) {
  const JobSettings& job = invocation.job;
  if (job.volumeId && job.volumeId->size() > maxVolumeIdLength)
    throw ClientError(ExitStatus::usage, "--volume-id takes at most 32 characters");
  if (job.bootImage && plan) {
    // Leading slashes are dropped before the comparison with discPath: "/boot/a.img" is looked up
    // as "boot/a.img". Only a file matches, not a directory of that name.
    std::string path = *job.bootImage;
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    bool found = false;
    for (const auto& entry : plan->entries())
      found = found || (!entry.directory && entry.discPath == path);
    if (!found)
      throw ClientError(ExitStatus::usage,
                        "the boot image " + path + " is not among the files to burn");
  }
}

// Does nothing for a data plan. For audio a single MP3 track is enough to require the decoder as
// well.
void checkAudio(const ServerInfo& info, const UploadPlan& plan) {
  if (plan.kind() != UploadPlan::Kind::audio) return;
  requireFeature(info, "audioCDSupport", "the server does not make audio CDs");
  for (const auto& track : plan.tracks())
    if (track.type == "mp3") requireFeature(info, "mp3", "the server does not decode MP3 files");
}

/// Refuses to write again a stored session that holds nothing, before it is opened: opening
/// a session of that name would leave an empty one behind on the server.
void requireStoredSession(ProtocolClient& client, const std::string& name) {
  // Stays 0 unless a hint such as "tracks 12" arrives, since sscanf leaves it alone when the text
  // has another form. A missing hint and a count of 0 are therefore refused alike.
  int tracks = 0;
  const Reply reply =
      client.command("getSessionInfo " + encodeArgument(name), [&](const ServerLine& line) {
        if (line.kind == "HINT") std::sscanf(line.text.c_str(), "tracks %d", &tracks);
      });
  // A failed lookup is told apart from an empty session, as the count says nothing in that case.
  if (!reply.ok)
    throw ClientError(ExitStatus::refused,
                      "the server could not look the session up: " + reply.text);
  if (tracks == 0)
    throw ClientError(ExitStatus::refused, "the session " + name + " is empty or does not exist");
}

/// Opens the session the upload goes into; the store may make the client wait for a slot.
void openSession(ProtocolClient& client, const Invocation& invocation, ProgressDisplay& display) {
  const bool reopen = invocation.operands.empty();
  if (reopen) requireStoredSession(client, invocation.sessionName);
  std::string line = reopen ? "openSession" : "newSession";
  if (!invocation.sessionName.empty()) {
    line += ' ';  // not " " + ...: g++ 12 at -O3 takes that for an overlapping copy (-Wrestrict)
    line += encodeArgument(invocation.sessionName);
  }
  const Reply reply = SessionSlotWait(client, display).run(line);
  if (!reply.ok)
    throw ClientError(ExitStatus::refused, "the server could not open a session: " + reply.text);
}

void reportWarnings(const std::vector<std::string>& warnings) {
  for (const auto& warning : warnings) std::cerr << "ember: warning: " << warning << "\n";
}

/// Lets Ctrl-C cancel the job also while the server writes: on a second connection as the same
/// user (the first is busy with the job's lines), after asking when ember runs on a terminal.
void allowCancelWhileWriting(JobRunner& runner, const ServerSession& session) {
  runner.setCanceller([settings = session.settingsForAnother()](
                          int id) { return RemoteCancel::cancelFromAnother(settings, id); },
                      ::isatty(STDIN_FILENO) != 0);
}

/// Says which systems will read the disc, and which names will not survive on one of them.
void tellReaders(const DiscReaders::Verdict& verdict) {
  std::cout << "The disc will read on:\n";
  for (const auto& system : verdict.systems) std::cout << "  " << system << "\n";
  reportWarnings(verdict.warnings);
}

// Reports the end of a job and returns success. Offline the server is still at work, so `done`,
// which would claim a finished disc, is not printed, and the session is left without quit().
int finishJob(ServerSession& session, JobRunner& runner, const std::string& done) {
  if (runner.offline()) {
    std::cout << "The server has a writer for the job and does it on its own now ("
              << runner.result() << ").\n";
  } else {
    std::cout << done << "\n";
    session.quit();
  }
  return static_cast<int>(ExitStatus::success);
}

}  // namespace

int runBurn(const Invocation& invocation) {
  std::vector<std::string> warnings;
  std::optional<UploadPlan> plan;
  if (!invocation.operands.empty())
    plan = UploadPlan::build(invocation.operands, invocation.kind, warnings);
  reportWarnings(warnings);
  checkBurnLocally(invocation, plan ? &*plan : nullptr);
  const bool dataPlan = plan && plan->kind() == UploadPlan::Kind::data;
  if (dataPlan) DiscReaders::refuseLargeFilesOnCD(invocation.job, plan->entries());
  // Before the session: nothing is uploaded for a job that cannot fit.
  if (plan)
    FitCheck::checkWithServer(invocation.server, invocation.job, plan->totalBytes(),
                              plan->kind() != UploadPlan::Kind::audio);
  if (dataPlan) tellReaders(DiscReaders::judge(invocation.job, plan->entries()));

  ServerSession session(invocation.server, identityFor(invocation));
  ProtocolClient& client = session.client();
  checkAgainstServer(session.info(), invocation.job);
  if (plan) checkAudio(session.info(), *plan);
  checkQuota(client, invocation.job.copies);

  ProgressDisplay display(std::cout, ProgressDisplay::stdoutIsTerminal(),
                          ProgressDisplay::terminalWidth());
  openSession(client, invocation, display);
  setBurnOptions(client, invocation);  // after the session: opening one resets the options
  if (plan) Uploader(client, display).upload(*plan);

  JobRunner runner(client, display, JobKind::burn, invocation.job.copies,
                   invocation.job.showOutput);
  if (plan) runner.setExpectedBytes(plan->totalBytes());
  runner.setDvd(invocation.job.medium != Medium::cd);
  allowCancelWhileWriting(runner, session);
  runner.run("burnSession");
  const int copies = invocation.job.copies;
  std::string done = copies > 1 ? std::to_string(copies) + " discs written" : "disc written";
  if (invocation.job.multiSession) done += ", left open for a further session";
  if (invocation.job.simulate)
    done = "simulation finished (the laser was off, nothing was written)";
  if (runner.verified()) done += "; verification found no differences";
  return finishJob(session, runner, done);
}

int runBlank(const Invocation& invocation) {
  ServerSession session(invocation.server, ServerSession::Identity::anonymousAllowed);
  ProtocolClient& client = session.client();
  checkAgainstServer(session.info(), invocation.job);
  setCommonOptions(client, invocation.job, true);
  ProgressDisplay display(std::cout, ProgressDisplay::stdoutIsTerminal(),
                          ProgressDisplay::terminalWidth());
  JobRunner runner(client, display, JobKind::blank, 1, invocation.job.showOutput);
  allowCancelWhileWriting(runner, session);
  runner.run("blank " + invocation.blankMode);
  return finishJob(session, runner,
                   invocation.job.simulate ? "simulated blanking finished" : "medium blanked");
}

int runCopy(const Invocation& invocation) {
  ServerSession session(invocation.server, ServerSession::Identity::anonymousAllowed);
  ProtocolClient& client = session.client();
  const JobSettings& job = invocation.job;
  requireFeature(session.info(), "copySupport",
                 "the server does not copy CDs (no reader, or copying is off)");
  checkAgainstServer(session.info(), job);
  checkQuota(client, job.copies);
  setCommonOptions(client, job, false);
  set(client, true, "setCloseCD");
  setCopies(client, job.copies);
  set(client, job.verify, "setVerify");
  set(client, job.blankFirst, "setBlankTOC");
  ProgressDisplay display(std::cout, ProgressDisplay::stdoutIsTerminal(),
                          ProgressDisplay::terminalWidth());
  JobRunner runner(client, display, JobKind::copy, job.copies, job.showOutput);
  allowCancelWhileWriting(runner, session);
  runner.run("burnCopy");
  std::string done =
      job.copies > 1 ? std::to_string(job.copies) + " copies written" : "copy written";
  if (runner.verified()) done += "; verification found no differences";
  return finishJob(session, runner, done);
}

}  // namespace emberd::ember
