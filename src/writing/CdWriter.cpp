// Writing one copy of the session with the writing tool: a data track from the image file or
// straight from the image builder (image on the fly), an uploaded image, or audio tracks.
#include "writing/CdWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Exception.h"
#include "foundation/FilePath.h"
#include "foundation/Log.h"
#include "foundation/ScopeGuard.h"
#include "writing/CdArguments.h"
#include "writing/Cdrecord.h"
#include "writing/DeviceSlot.h"
#include "writing/ImageBuilder.h"
#include "writing/Process.h"
#include "writing/ReplyChannel.h"
#include "writing/WriteProgress.h"
#include "writing/WritingJob.h"

namespace emberd {

namespace {

constexpr const char* kOnTheFlyTopic = "imageOTF";
constexpr int kImageBuilderPriority = 97;
constexpr int kOnTheFlyPipeBytes = 1024 * 1024;

/// The image builder feeds the writer without pause, or the writer's buffer runs dry: it gets
/// real-time scheduling, directly or through the scheduling program (run without a shell).
void giveRealTimePriority(const WritingSettings& settings, pid_t pid) {
  sched_param parameter{};
  parameter.sched_priority = kImageBuilderPriority;
  if (sched_setscheduler(pid, SCHED_RR, &parameter) == 0) return;
  if (settings.schedulerPath) {
    Process scheduler(settings.schedulerPath->c_str());
    CdArguments::addTo(
        scheduler, CdArguments::schedulerArguments(static_cast<int>(pid), kImageBuilderPriority));
    if (scheduler.run() == 0) return;
  }
  log.printf(4, "Cannot set scheduler to RR %d", kImageBuilderPriority);
}

/// The pipe from the image builder to the writer holds a megabyte (the usual limit of the
/// system for a pipe) instead of 64 KB: both tools then move the image in large pieces with
/// far fewer switches between them, and the writer has a reserve when the builder is held up
/// for a moment. Where the system refuses, the pipe stays as it is and still works.
void widenPipe(int fd) { fcntl(fd, F_SETPIPE_SZ, kOnTheFlyPipeBytes); }

/// Reads the lines buffered in `process`, at least one; false once its output has ended.
/// `handle` gets each line; `count` numbers the reads for the trace.
template <typename Handler>
bool drainBuffered(Process& process, const char* traceName, int& count, Handler handle) {
  do {
    log.debug(kOnTheFlyTopic, "%s %d", traceName, ++count);
    const char* line = process.nextLine(0);
    if (!line) return false;
    handle(line);
  } while (process.hasLine());
  return true;
}

/// Waits without a time-out until one of the two message channels has data; -1 stands for an
/// absent channel.
void waitForMessages(int writerFd, int builderFd, bool& writerReady, bool& builderReady) {
  pollfd channels[2] = {{writerFd, POLLIN, 0}, {builderFd, POLLIN, 0}};
  int ready = 0;
  do {
    ready = poll(channels, 2, -1);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) throw new Exception("Server::run_cdrecord2: poll failed");
  writerReady = channels[0].revents != 0;
  builderReady = builderFd >= 0 && channels[1].revents != 0;
}

/// Reads the writer's lines (and the image builder's messages, which only go to its output
/// file or the log) until the writer's output ends.
void followWriter(ReplyChannel& replies, WritingJob& job, Cdrecord& writer, Process* builder) {
  DeviceSlot& slot = job.writerSlot();
  auto report = [&](const char* line) {
    WriteProgress::reportWriterLine(replies, slot, job.disc(), writer, line);
  };
  auto record = [](const char*) {};  // nextLine itself records the builder's messages
  int writerReads = 0;
  int builderReads = 0;
  bool builderOpen = builder != nullptr;
  for (;;) {
    bool writerReady = writer.hasLine();
    bool builderReady = builderOpen && builder->hasLine();
    if (!writerReady && !builderReady) {
      waitForMessages(writer.stdoutFd(), builderOpen ? builder->errFd() : -1, writerReady,
                      builderReady);
    }
    if (builderReady) builderOpen = drainBuffered(*builder, "mkisofs", builderReads, record);
    if (writerReady && !drainBuffered(writer, "cdrecord", writerReads, report)) return;
  }
}

}  // namespace

CdWriter::CdWriter(WritingJob& job, ReplyChannel& replies) : job_(job), replies_(replies) {}

bool CdWriter::imageOnTheFly() const {
  const std::vector<std::string> tracks = job_.trackPaths();
  return !tracks.empty() && isDirectory(tracks.front().c_str()) && job_.settings().imageOnTheFly;
}

void CdWriter::startImageBuilder() {
  if (builder_ || !imageOnTheFly()) return;
  builder_.emplace(job_.settings().mkisofsPath.c_str());
  ImageBuilder(job_, replies_).start(*builder_);
  widenPipe(builder_->stdoutFd());
}

void CdWriter::write() {
  try {
    writeOnce();
    return;
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    // A writing job says so in the words it always has; a copy passes the tool's own on.
    if (owned->is(ErrorKind::kPerhapsDVD)) {
      throw new Exception(ErrorKind::kWrongMedium, "Invalid medium!");
    }
    if (!owned->is(ErrorKind::kNoSessionRoom)) throw owned.release();
  }
  // The medium has no room for a further session: write it closed, for the rest of the job.
  job_.options().closeCD = 1;
  writeOnce();
}

void CdWriter::writeOnce() {
  job_.setWriterObtainedTime(time(nullptr));
  job_.writerSlot().startRun(DeviceSlot::kWriting);
  log.print(4, "Server::run_cdrecord2");

  const std::vector<std::string> tracks = job_.trackPaths();
  if (tracks.empty()) throw new Exception(ErrorKind::kEmptySession, "empty session");
  const bool fileSession = isDirectory(tracks.front().c_str());
  const bool onTheFly = fileSession && job_.settings().imageOnTheFly;
  const CdArguments::Content content = !fileSession ? CdArguments::Content::kTrackFiles
                                       : onTheFly   ? CdArguments::Content::kImageOnTheFly
                                                    : CdArguments::Content::kImageFile;

  Cdrecord writer(job_.settings(), job_.writerNo(), &job_.disc());
  CdArguments::addTo(writer, CdArguments::writeOptions(job_));
  writer.overburn = job_.options().overburn != 0;
  CdArguments::addTo(writer, CdArguments::trackArguments(job_, content, tracks));

  // When the write ends early, destroying the builder kills it; a write again (closed, after
  // the medium had no room for a further session) starts its own.
  ScopeGuard dropBuilder([this] { builder_.reset(); });
  if (onTheFly) {
    startImageBuilder();
    writer.setStdinFrom(*builder_);
  }
  writer.startRecorded(job_.nextRunLogName());
  // Only now: a builder at real-time priority takes the processor it runs on until the pipe
  // is full, and this thread, if it waits there, could not start the writer meanwhile.
  if (builder_) giveRealTimePriority(job_.settings(), builder_->pid());
  followWriter(replies_, job_, writer, builder_ ? &*builder_ : nullptr);

  if (writer.getResult() != 0) throw writer.failure();
  if (job_.disc().singleSession) replies_.sendLine("HINT", "CD was closed");
}

}  // namespace emberd
