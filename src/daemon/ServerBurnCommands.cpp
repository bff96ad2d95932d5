// The commands that turn a connection's work into discs: "burnSession" writes the open
// session once per copy (on every free writer at once when the client asks), "burnCopy"
// copies a CD from a reader to the writer, "blank" erases a rewritable disc. Each job queues
// for its devices, drives the tool steps in a fixed order, records a statistics line per copy
// and always gives its devices and queue places back.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "config/Config.h"
#include "daemon/AccountQuota.h"
#include "daemon/ConnectionDirectory.h"
#include "daemon/DeviceSlots.h"
#include "daemon/FixedTracks.h"
#include "daemon/JobHolds.h"
#include "daemon/RegisteredJob.h"
#include "daemon/Server.h"
#include "daemon/Services.h"
#include "daemon/SpreadClient.h"
#include "daemon/SpreadCopies.h"
#include "daemon/SpreadReplies.h"
#include "daemon/WritingSettingsFromConfig.h"
#include "foundation/Descriptor.h"
#include "foundation/ErrorKind.h"
#include "foundation/Exception.h"
#include "foundation/FilePath.h"
#include "foundation/Log.h"
#include "foundation/ScopeGuard.h"
#include "foundation/Thread.h"
#include "net/ServiceQueue.h"
#include "store/Session.h"
#include "store/Sha256.h"
#include "writing/CdBlanker.h"
#include "writing/CdCopier.h"
#include "writing/CdWriter.h"
#include "writing/FailureExplanation.h"
#include "writing/ImageBuilder.h"
#include "writing/MediumQueries.h"
#include "writing/ToolGroupScope.h"
#include "writing/Verifier.h"
#include "writing/WriterReservation.h"

namespace emberd {

namespace {

/// A place in a device queue, held from entering until the job ends. A refused entry (full
/// queue) throws from the constructor and so leaves the queue untouched. The reader queue is
/// first come, first served; in the writer queue the job waits with its priority and hold.
class QueuePlace {
 public:
  QueuePlace(ServiceQueue* queue, int id, const SlotOwner& who) : queue_(queue), id_(id) {
    if (queue_ == nullptr) throw new Exception("not supported");
    connectionDirectory.note(id_, who);
    queue_->enter(id_);
  }
  QueuePlace(ServiceQueue* queue, int id, const SlotOwner& who, const Job& job)
      : queue_(queue), id_(id) {
    if (queue_ == nullptr) throw new Exception("not supported");
    connectionDirectory.note(id_, who);
    JobHolds::enter(*queue_, id_, job, config.snapshot()->priorityAging);
    entered_ = std::chrono::steady_clock::now();
  }
  ~QueuePlace() { queue_->leave(id_); }
  QueuePlace(const QueuePlace&) = delete;
  QueuePlace& operator=(const QueuePlace&) = delete;

  /// Counts the wait from entering to now in the writer queue's histogram.
  void countWait() const {
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - entered_;
    writerQueueWaits.observe(waited.count());
  }

 private:
  ServiceQueue* queue_;
  int id_;
  std::chrono::steady_clock::time_point entered_;
};

/// A device taken from its table; set free again when the job ends, before the job leaves
/// the device's queue (every holder of a device stands among the first entries of its queue).
class HeldDevice {
 public:
  HeldDevice(DeviceTable& table, int index) : table_(table), index_(index) {}
  ~HeldDevice() { table_.release(index_); }
  HeldDevice(const HeldDevice&) = delete;
  HeldDevice& operator=(const HeldDevice&) = delete;

 private:
  DeviceTable& table_;
  int index_;
};

/// The blanking mode named on the command line: "all", else "fast", else "session" as a word
/// between blanks; "help" (the tool lists its modes and fails) when none is named.
const char* blankMode(const char* commandText) {
  String padded(&(emptyString + commandText + " "));
  for (const char* mode : {"all", "fast", "session"}) {
    String word(&(emptyString + " " + mode + " "));
    if (padded.indexOf(word.cString()) >= 0) return mode;
  }
  return "help";
}

/// Runs a clean-up step of a failed job; its own failure is logged and must not hide the
/// error that ended the job. Its tools are no part of the job, so that those of a cancelled
/// job run as after any other failure.
template <typename Step>
void cleanUp(const char* what, Step step) {
  ToolGroupScope outsideTheJob(nullptr);
  try {
    step();
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    log.write(1, emptyString + what + ": " + owned->message);
  }
}

/// Frees the spool space of the writer's image file once a job no longer needs it (only one
/// that used an image file: `imageFileUsed`).
void truncateImageFile(int writerNo, bool imageFileUsed) {
  if (!config.removeSessions || !imageFileUsed) return;
  if (writerNo < 0 || writerNo >= config.nWriters || config.imageFiles[writerNo] == nullptr) {
    return;
  }
  Descriptor(open(config.imageFiles[writerNo]->cString(), O_WRONLY | O_TRUNC | O_CLOEXEC));
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// A copy starts with nothing known of its write and verification.
void forgetCopyFindings(WritingJob& job) {
  job.verification() = VerificationResult{};
  job.setWriteSeconds(-1);
}

/// Tells a client at the protocol level of the job lines what the verification of copy `copy`
/// found: "verification copy K of N on writer W: verified", or the count of the files that
/// differ with the first of their names.
void tellVerification(ReplyChannel& replies, const WritingJob& writing, int copy, int copies) {
  const VerificationResult& verification = writing.verification();
  if (verification.outcome.empty() || writing.options().protocol < Server::kJobLinesProtocol) {
    return;
  }
  std::string found = verification.outcome;
  if (verification.outcome == VerificationResult::kDiffers) {
    // A file session's differences are files; an image's, block ranges.
    const bool blocks =
        !verification.differences.empty() && verification.differences[0].starts_with("block");
    const bool one = verification.differenceCount == 1;
    found = std::to_string(verification.differenceCount) +
            (blocks ? (one ? " difference: " : " differences: ")
                    : (one ? " file differs: " : " files differ: "));
    for (size_t i = 0; i < verification.differences.size(); ++i) {
      found += (i > 0 ? ", " : "") + verification.differences[i];
    }
    if (static_cast<size_t>(verification.differenceCount) > verification.differences.size()) {
      found += ", ...";
    }
  } else if (verification.outcome == VerificationResult::kFailed) {
    found = "the verifier failed";
  }
  replies.sendLine("HINT", "verification copy %d of %d on writer %d: %s", copy, copies,
                   writing.writerNo() + 1, found.c_str());
}

/// What the report of copy `copy` tells of it: the writer and its medium, the asked speed,
/// the write's time and what the verification found; the client is told the last.
void describeCopy(Job& job, int copy, const WritingJob& writing, ReplyChannel& replies) {
  tellVerification(replies, writing, copy, job.snapshot().copiesTotal);
  CopyDetails details;
  const WritingSettings::Writer* writer = writing.settings().writer(writing.writerNo());
  if (writer != nullptr && writer->name) details.writerName = *writer->name;
  if (writing.writerNo() >= 0) {
    const DeviceJob device = writing.writerSlot().job();
    details.medium = device.medium;
    details.capacityBytes = device.capacityBytes;
    details.oneXRate = device.oneXRate;
  }
  details.speed = writing.options().speed;
  details.writeSeconds = writing.writeSeconds();
  const VerificationResult& verification = writing.verification();
  details.verification = verification.outcome;
  details.differenceCount = verification.differenceCount;
  details.differences = verification.differences;
  details.imageSha256 = verification.imageSha256;
  details.imageBytes = verification.imageBytes;
  job.describeCopy(copy, details);
}

/// The SHA-256 of the job's checksum manifest for its report: the small file read once.
void noteManifest(Job& job, const std::string& manifest) {
  if (manifest.empty()) return;
  try {
    job.setManifestSha256(Sha256::ofFile(manifest.c_str()));
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    log.write(2, emptyString + "the manifest's sum for the report: " + owned->message);
  }
}

/// The CD steps of one copy of a session: the empty-medium check, the optional blanking of
/// the table of contents, the image of a data job (with `spread` only the first copy that
/// needs it builds it, for all), and the write.
void writeCDCopy(Server& server, WritingJob& job, ReplyChannel& replies, bool dataJob,
                 SpreadCopies* spread) {
  if (job.options().warnIfNotEmpty) {
    MediumQueries(job, replies).readTOC();
    if (job.disc().blank == 0) {
      throw new Exception(ErrorKind::kMediumNotEmpty, "medium is not empty");
    }
  }
  if (job.options().blankTOC) {
    replies.sendLine("HINT", "blanking TOC");
    try {
      server.run_cdrecordBlank(job, replies, "fast");
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      // A write-once medium cannot be blanked; writing it goes on all the same.
      if (job.disc().erasable) throw owned.release();
      log.write(3, emptyString + "blanking TOC skipped: " + owned->message);
    }
  }
  CdWriter writer(job, replies);
  if (dataJob) {
    auto build = [&] {
      replies.sendLine("HINT", "making image");
      // On the fly the builder that feeds the writer starts with the measuring one and reads
      // the tree meanwhile, instead of only once the size is known.
      ImageBuilder(job, replies).build([&writer] { writer.startImageBuilder(); });
      replies.sendLine("HINT", "image ready");
    };
    if (spread != nullptr) {
      spread->buildImageOnce(build);
    } else {
      build();
    }
  }
  replies.sendLine("HINT", "cdrecord started");
  const auto writeStart = std::chrono::steady_clock::now();
  writer.write();
  job.setWriteSeconds(secondsSince(writeStart));
}

/// What a failed job does with the writer it holds: a writer that still holds a medium is
/// opened when `ejectMedium` says so.
void handOverFailedWriter(MediumQueries& medium, bool ejectMedium) {
  cleanUp("Server::noDisc", [&] {
    if (!medium.noDisc(false) && ejectMedium) medium.eject();
  });
}

/// Starts the job record of the device just taken, which shows the job until it is released.
void beginDeviceJob(DeviceTable& table, int device, const char* kind, const SlotOwner& who,
                    const Job& job) {
  table[device].beginJob(kind, who.user, who.peer, job.id());
}

/// The bytes the writer reported as written in the copy that ended: what a failed copy put on
/// its medium (the medium's own figures describe the medium, not the write).
std::int64_t bytesReported(const WritingJob& writing) {
  if (writing.writerNo() < 0) return 0;
  const long long done = writing.writerSlot().job().bytesDone;
  return done > 0 ? done : 0;
}

/// Marks a copy whose failure has been recorded already, so that the job's end does not
/// record it again.
constexpr int kCopyRecorded = -1;

/// Records the failed copy `copy` in the job: cancelled when the job was.
void endFailedCopy(Job& job, int copy, const Exception& failure, std::int64_t bytes) {
  const bool cancelled = failure.is(ErrorKind::kCancelled) && job.cancelled();
  job.endCopy(copy, cancelled ? "cancelled" : "failed", errorKindName(failure.kind),
              failure.message.cString(), bytes);
}

/// Records the medium of the job on the device just taken; `name` overrides the option's.
void recordMedium(DeviceTable& table, int device, int medium, const char* name = nullptr) {
  table[device].setMedium(name != nullptr ? name : JobOptions::mediumName(medium),
                          2048LL * JobOptions::nominalBlocks(medium),
                          JobOptions::oneXBytesPerSecond(medium));
}

/// The kind of a session job as the status documents name it.
const char* sessionKind(const JobOptions& options, const FilePath& firstTrack, bool dataJob) {
  if (JobOptions::isBD(options.medium)) return "bd";
  if (JobOptions::writtenWithDVDTools(options.medium)) return "dvd";
  if (dataJob) return "data";
  const std::string path = firstTrack.cString();
  const bool image = path.size() >= 4 && path.compare(path.size() - 4, 4, ".iso") == 0;
  return image ? "image" : "audio";
}

void logSuccess(int copy, int copies) {
  if (copies > 1) {
    log.printf(3, "cdrecord success (copy %d)", copy);
  } else {
    log.print(3, "cdrecord success");
  }
}

/// How long a further writer's thread waits between its looks for a free writer.
constexpr std::chrono::milliseconds kFreeWriterLook{250};

/// The copies of a data session spread over writers are written from one image file in the
/// spool, that of the writer the connection holds: every writer's entry names it.
void shareImageFile(WritingSettings& settings, int writerNo) {
  settings.imageOnTheFly = false;
  const WritingSettings::Writer* held = settings.writer(writerNo);
  const std::optional<std::string> image = held != nullptr ? held->imageFile : std::nullopt;
  for (WritingSettings::Writer& writer : settings.writers) writer.imageFile = image;
}

/// The thread of a further writer of a job whose copies run at once: it runs `body` with the
/// job as the receiver of its tool runs, and tells the job's shared part when it is done.
class FurtherWriter : public Thread {
 public:
  FurtherWriter(Job& job, SpreadCopies& copies, std::function<void()> body)
      : job_(job), copies_(copies), body_(std::move(body)) {}

 protected:
  void run() override {
    {
      ToolGroupScope tools(&job_);
      try {
        body_();
      } catch (...) {
        Exception::logCurrent("further writer: ");
      }
    }
    copies_.helperEnded();  // the last touch of the job's shared part
  }

 private:
  Job& job_;
  SpreadCopies& copies_;
  std::function<void()> body_;
};

}  // namespace

void Server::addBurnCommands(CommandTable& table) {
  table.add("blank", &Server::cmdBlank);
  table.add("burnCopy", &Server::cmdBurnCopy);
  table.add("burnSession", &Server::cmdBurnSession);
}

// ---- Commands --------------------------------------------------------------------------------

void Server::cmdBlank(const CommandLine& command) { blankJob(blankMode(command.text)); }

void Server::cmdBurnCopy(const CommandLine&) {
  if (!config.copySupport || config.nCDROMs <= 0) throw new Exception("not supported");
  AccountQuota(jobOwner()).check(job_.options().copies);
  copyJob();
}

void Server::cmdBurnSession(const CommandLine& command) {
  requireSession();
  job_.session()->refuseUnfinishedUploads();
  JobOptions& options = job_.options();
  AccountQuota(jobOwner()).check(options.copies);
  // Made before any device is taken: a session the manifest cannot cover is refused at once.
  job_.writing().setManifestFile(options.manifest ? job_.session()->writeManifest() : "");
  if (strstr(command.text, "multi") != nullptr) options.closeCD = 0;
  if (strstr(command.text, "offline") != nullptr) options.burnOffline = 1;
  if (command.argumentCount() == 1 &&
      strcasecmp(command.argument(1), "--reserveWriterOffline") == 0) {
    replies_.ok("reserving and burning offline");
    replies_.setDetached(true);
    options.burnOffline = 1;
  }
  // The session is closed after the job, whether it succeeded or not.
  ScopeGuard closer([this] { job_.closeSession(); });
  checkLargeFiles();
  sessionJob();
}

/// A data session with a file of 4 GiB or more is imaged with ISO 9660 level 3 and UDF, which
/// only the DVD and BD media take here; a CD job with one is refused before a writer is taken.
void Server::checkLargeFiles() {
  const FilePath* firstTrack = job_.session()->firstStoredTrack();
  const bool large = firstTrack != nullptr && isDirectory(firstTrack->cString()) &&
                     ImageBuilder::holdsLargeFile(firstTrack->cString());
  if (large && !JobOptions::holdsLargeFiles(job_.options().medium)) {
    throw new Exception(ErrorKind::kNoRoom,
                        "a file of 4 GiB or more needs a DVD or BD medium (ISO 9660 level 3 "
                        "with UDF); a CD cannot hold it");
  }
  job_.writing().setLargeFiles(large);
}

// ---- Blank and write steps that DVDplusRW replaces for DVD media -------------------------------

void Server::run_cdrecordBlank(WritingJob& job, ReplyChannel& replies, const char* mode) {
  CdBlanker(job, replies).blank(mode);
}

// ---- Jobs ------------------------------------------------------------------------------------

Exception* Server::failedJob(RegisteredJob& registered, Exception* caught, int copy) {
  Exception* failure = jobFailure(caught);
  if (copy != kCopyRecorded) endFailedCopy(registered.job(), copy, *failure, 0);
  registered.fail(*failure, failureReason(*failure));
  return failure;
}

std::string Server::failureReason(const Exception& failure) const {
  if (failure.is(ErrorKind::kCancelled) && jobCancelled()) return failure.message.cString();
  return FailureExplanation::reason(failure.message.cString(), replies_.lastToolLines(),
                                    JobOptions::writtenWithDVDTools(job_.options().medium));
}

void Server::blankJob(const char* mode) {
  replies_.streamUntilReply();  // the job's progress reaches the client as it comes
  WritingJob& writing = job_.writing();
  writing.setSettings(writingSettingsFromConfig());
  replies_.forgetToolLines();
  RegisteredJob registered(activeJob_, "blank", jobOwner(), 1);
  registered.job().setPriority(jobPriority());
  announceJob(registered.job());
  WriterReservation reservation(writing, replies_, *this, deviceTables());
  MediumQueries medium(writing, replies_);
  try {
    QueuePlace place(writerQueue, id_, slotOwner(), registered.job());
    reservation.takeWriter(writerQueue);
    place.countWait();
    HeldDevice writer(writerSlots, writing.writerNo());
    beginDeviceJob(writerSlots, writing.writerNo(), "blank", slotOwner(), registered.job());
    const int blanked = writing.options().medium;
    recordMedium(writerSlots, writing.writerNo(), blanked,
                 blanked == JobOptions::kCDR ? "CD-RW" : nullptr);
    registered.job().startCopy(1, writing.writerNo(), &writing.writerSlot());
    try {
      throwIfCancelled();
      reservation.reserveWriter(slotOwner());
      medium.readATIP();
      medium.readTOC();
      replies_.sendLine("HINT", "cdrecord started");
      run_cdrecordBlank(mode);
      settleJob();
      writing.writerSlot().percentDone = 100;
      medium.readTOC();
      if (config.ejectOnDone) medium.eject();
      log.print(3, "cdrecord success");
      registered.job().endCopy(1, "ok", "", "cdrecord success", 0);
      registered.succeed("cdrecord success");
      replies_.ok("cdrecord success");
    } catch (Exception* e) {
      Exception* failure = jobFailure(e);
      handOverFailedWriter(medium, config.ejectOnDone || jobCancelled());
      throw failure;
    }
  } catch (Exception* e) {
    throw failedJob(registered, e, 1);
  }
}

void Server::copyJob() {
  replies_.streamUntilReply();  // the job's progress reaches the client as it comes
  WritingJob& writing = job_.writing();
  const JobOptions& options = writing.options();
  writing.setSettings(writingSettingsFromConfig());
  replies_.forgetToolLines();
  RegisteredJob registered(activeJob_, "copy", jobOwner(), options.copies);
  registered.job().setPriority(jobPriority());
  announceJob(registered.job());
  WriterReservation reservation(writing, replies_, *this, deviceTables());
  MediumQueries medium(writing, replies_);
  CdCopier copier(writing, replies_);
  int copy = 1;
  try {
    QueuePlace readerPlace(readerQueue, id_, slotOwner());
    reservation.takeReader(readerQueue);
    HeldDevice reader(readerSlots, writing.readerNo());
    beginDeviceJob(readerSlots, writing.readerNo(), "copy", slotOwner(), registered.job());
    // The reader number marks the copy while it runs (verification reads the reader then).
    ScopeGuard forgetReader([&writing] { writing.setReader(-1, nullptr); });
    try {
      medium.ejectReader();
      QueuePlace writerPlace(writerQueue, id_, slotOwner(), registered.job());
      reservation.takeWriter(writerQueue);
      writerPlace.countWait();
      HeldDevice writer(writerSlots, writing.writerNo());
      beginDeviceJob(writerSlots, writing.writerNo(), "copy", slotOwner(), registered.job());
      recordMedium(writerSlots, writing.writerNo(), JobOptions::kCDR);
      writing.setWriterObtainedTime(time(nullptr));
      try {
        replies_.sendLine("INFO", "Please insert the master CD into the CD-ROM drive No. %d!",
                          writing.readerNo() + 1);
        for (; copy <= options.copies; ++copy) {
          registered.job().startCopy(copy, writing.writerNo(), &writing.writerSlot());
          throwIfCancelled();
          reservation.reserveWriter(slotOwner());
          forgetCopyFindings(writing);
          std::int64_t bytes = 0;
          try {
            if (options.blankTOC) {
              replies_.sendLine("HINT", "blanking TOC");
              run_cdrecordBlank("fast");
            }
            replies_.sendLine("HINT", "cdrecord started");
            writing.readerSlot().state = DeviceSlot::kReading;
            const auto writeStart = std::chrono::steady_clock::now();
            if (config.getActiveBoolean(key::cdrdao)) {
              copier.copyWithCdrdao();
              writing.setWriteSeconds(secondsSince(writeStart));
              if (options.verify && writing.disc().firstTrackData)
                Verifier(writing, replies_).verify();
            } else {
              copier.copyWithCdrecord();
              writing.setWriteSeconds(secondsSince(writeStart));
              if (options.verify) Verifier(writing, replies_).verify();
            }
            if (copy == options.copies) settleJob();
          } catch (Exception* e) {
            Exception* failure = jobFailure(e);
            cleanUp("Server::readTOC", [&] { medium.readTOC(); });
            recordJob("C", failure);
            describeCopy(registered.job(), copy, writing, replies_);
            endFailedCopy(registered.job(), copy, *failure, bytesReported(writing));
            copy = kCopyRecorded;
            throw failure;
          }
          bytes = recordJob("C", nullptr);
          describeCopy(registered.job(), copy, writing, replies_);
          registered.job().endCopy(copy, "ok", "", "cdrecord success", bytes);
          medium.eject();
          logSuccess(copy, options.copies);
        }
        medium.ejectReader();
        registered.succeed("cdrecord success");
        replies_.ok("cdrecord success");
      } catch (Exception* e) {
        Exception* failure = jobFailure(e);
        handOverFailedWriter(medium, true);
        throw failure;
      }
    } catch (Exception*) {
      cleanUp("Server::ejectReader", [&] { medium.ejectReader(); });
      throw;
    }
  } catch (Exception* e) {
    throw failedJob(registered, e, copy);
  }
}

void Server::sessionJob() {
  replies_.streamUntilReply();  // the job's progress reaches the client as it comes
  WritingJob& writing = job_.writing();
  const JobOptions& options = writing.options();
  WritingSettings settings = writingSettingsFromConfig();
  if (job_.namesInUTF8()) settings.useUTF8 = true;
  writing.setSettings(std::move(settings));
  const FilePath* firstTrack =
      job_.session() != nullptr ? job_.session()->firstStoredTrack() : nullptr;
  const bool dataJob = firstTrack != nullptr && isDirectory(firstTrack->cString());
  const char* jobKind = firstTrack != nullptr ? sessionKind(options, *firstTrack, dataJob) : "data";
  replies_.forgetToolLines();
  RegisteredJob registered(activeJob_, jobKind, jobOwner(), options.copies);
  if (job_.session() != nullptr) {
    registered.job().setSessionBurn(job_.sessionUser(), job_.sessionID(), options);
  }
  registered.job().setPriority(jobPriority());
  announceJob(registered.job());
  noteManifest(registered.job(), writing.manifestFile());
  WriterReservation reservation(writing, replies_, *this, deviceTables());
  MediumQueries medium(writing, replies_);
  writing.setBurnStartTime(time(nullptr));
  const bool spreading = spreadsCopies();
  int copy = 1;
  try {
    QueuePlace place(writerQueue, id_, slotOwner(), registered.job());
    reservation.takeWriter(writerQueue);
    place.countWait();
    HeldDevice writer(writerSlots, writing.writerNo());
    ScopeGuard imageFile([writerNo = writing.writerNo(), spreading] {
      truncateImageFile(writerNo, spreading || !config.imageOnTheFly);
    });
    writing.setWriterObtainedTime(time(nullptr));
    try {
      if (firstTrack == nullptr) throw new Exception(ErrorKind::kEmptySession, "empty session");
      const char* kind = dataJob ? "S" : "I";
      beginDeviceJob(writerSlots, writing.writerNo(), jobKind, slotOwner(), registered.job());
      recordMedium(writerSlots, writing.writerNo(), options.medium);
      if (spreading) {
        copy = kCopyRecorded;  // every copy records its own end
        writeSpreadCopies(registered.job(), dataJob, kind, jobKind);
        settleJob();
      }
      for (; !spreading && copy <= options.copies; ++copy) {
        registered.job().startCopy(copy, writing.writerNo(), &writing.writerSlot());
        throwIfCancelled();
        reservation.reserveWriter(slotOwner());
        std::int64_t bytes = 0;
        try {
          writeSessionCopy(writing, replies_, dataJob, nullptr);
          if (copy == options.copies) settleJob();
        } catch (Exception* e) {
          Exception* failure = jobFailure(e);
          cleanUp("Server::readTOC", [&] { medium.readTOC(); });
          recordJob(kind, failure);
          describeCopy(registered.job(), copy, writing, replies_);
          endFailedCopy(registered.job(), copy, *failure, bytesReported(writing));
          copy = kCopyRecorded;
          throw failure;
        }
        bytes = recordJob(kind, nullptr);
        describeCopy(registered.job(), copy, writing, replies_);
        registered.job().endCopy(copy, "ok", "", "cdrecord success", bytes);
        if (config.ejectOnDone) medium.eject();
        logSuccess(copy, options.copies);
      }
      registered.succeed("cdrecord success");
      replies_.ok("cdrecord success");
    } catch (Exception* e) {
      Exception* failure = jobFailure(e);
      handOverFailedWriter(medium, config.ejectOnDone || jobCancelled());
      throw failure;
    }
  } catch (Exception* e) {
    throw failedJob(registered, e, copy);
  }
}

// ---- Copies on every free writer --------------------------------------------------------------

void Server::writeSessionCopy(WritingJob& writing, ReplyChannel& replies, bool dataJob,
                              SpreadCopies* spread) {
  forgetCopyFindings(writing);
  if (JobOptions::writtenWithDVDTools(writing.options().medium)) {
    const auto writeStart = std::chrono::steady_clock::now();
    writeDVD(writing, replies);
    writing.setWriteSeconds(secondsSince(writeStart));
  } else {
    writeCDCopy(*this, writing, replies, dataJob, spread);
  }
  if (writing.options().verify) Verifier(writing, replies).verify();
}

bool Server::spreadsCopies() const {
  const WritingJob& writing = job_.writing();
  return writing.options().spreadCopies != 0 && config.spreadCopies &&
         writing.options().copies > 1 && writing.settings().writers.size() > 1;
}

void Server::writeSpreadCopies(Job& job, bool dataJob, const char* statisticsKind,
                               const char* jobKind) {
  WritingJob& writing = job_.writing();
  if (dataJob) shareImageFile(writing.settings(), writing.writerNo());
  // Every thread reads the tracks from one list instead of walking the session.
  FixedTracks tracks(writing.trackPaths());
  TrackSource* const sessionTracks = writing.tracks();
  writing.setTracks(&tracks);
  ScopeGuard sessionAgain([&writing, sessionTracks] { writing.setTracks(sessionTracks); });
  SpreadReplies replies(replies_, replies_.detached(), [this] { return clientSentInput(); });
  SpreadCopies copies(writing.options().copies);
  const SpreadJob spread{job, copies, replies, dataJob, statisticsKind, jobKind};
  // The further writers' jobs are copied here, before this thread writes and changes its own.
  const int writers = static_cast<int>(writing.settings().writers.size());
  std::vector<std::unique_ptr<WritingJob>> furtherJobs;
  for (int further = std::min(copies.copies(), writers) - 1; further > 0; --further) {
    furtherJobs.push_back(std::make_unique<WritingJob>(identity_.userID()));
    furtherJobs.back()->copyFrom(writing);
  }
  {
    // Whatever way this thread's share ends, no copies are handed out any more, and the job
    // ends only after every further writer's thread.
    ScopeGuard joined([&copies] {
      copies.stop();
      copies.waitForHelpers();
    });
    for (const std::unique_ptr<WritingJob>& further : furtherJobs) {
      copies.helperStarted();
      auto thread = std::make_unique<FurtherWriter>(
          job, copies, [this, &spread, &further] { writeOnFurtherWriters(spread, *further); });
      if (thread->start()) {
        thread.release();  // it deletes itself
      } else {
        copies.helperEnded();
        log.print(1, "Server::writeSpreadCopies: cannot start a thread for a further writer");
      }
    }
    SpreadClient asking(id_, job, replies);
    writeCopiesOn(writing, asking, spread, false);
  }
  if (Exception* failure = copies.firstFailure()) throw failure;
}

void Server::writeOnFurtherWriters(const SpreadJob& spread, WritingJob& writing) {
  const int id = nextConnectionId++;
  SpreadClient client(id, spread.job, spread.replies);
  const int configured = static_cast<int>(writing.settings().writers.size());
  ServiceQueue* const queue = writerQueue;
  if (queue == nullptr) return;
  connectionDirectory.note(id, slotOwner());
  ScopeGuard forget([id] { connectionDirectory.forget(id); });
  while (spread.copies.left() && !spread.job.cancelled()) {
    bool wrote = false;
    // A writer only when one is free and no other job waits for one.
    if (queue->enterIfServed(id, configured - 1)) {
      ScopeGuard leave([queue, id] { queue->leave(id); });
      const int writer = writerSlots.takeFree(configured);
      if (writer >= 0) {
        writing.setWriter(writer, &writerSlots[writer]);
        ScopeGuard forgetWriter([&writing] { writing.setWriter(-1, nullptr); });
        HeldDevice held(writerSlots, writer);
        beginDeviceJob(writerSlots, writer, spread.jobKind, slotOwner(), spread.job);
        recordMedium(writerSlots, writer, writing.options().medium);
        writing.setWriterObtainedTime(time(nullptr));
        writeCopiesOn(writing, client, spread, true);
        wrote = true;
      }
    }
    if (!wrote) spread.job.waitForCancel(kFreeWriterLook);
  }
}

void Server::writeCopiesOn(WritingJob& writing, QueueClient& client, const SpreadJob& spread,
                           bool yield) {
  ReplyChannel& replies = spread.replies;
  WriterReservation reservation(writing, replies, client, deviceTables());
  MediumQueries medium(writing, replies);
  const int copies = spread.copies.copies();
  const int writerNumber = writing.writerNo() + 1;
  const int configured = static_cast<int>(writing.settings().writers.size());
  ServiceQueue* const queue = writerQueue;
  for (;;) {
    // A further writer goes back to a job that waits for one between its copies (a held job
    // takes no writer, so it is not waited for).
    if (yield && queue != nullptr && queue->countNotHeld() > configured) return;
    const int copy = spread.copies.take();
    if (copy == 0) return;
    spread.job.startCopy(copy, writing.writerNo(), &writing.writerSlot());
    replies.sendLine("HINT", "copy %d of %d on writer %d", copy, copies, writerNumber);
    forgetCopyFindings(writing);
    try {
      throwIfCancelled();
      reservation.reserveWriter(slotOwner());
      writeSessionCopy(writing, replies, spread.dataJob, &spread.copies);
    } catch (Exception* e) {
      std::unique_ptr<Exception> failure(jobFailure(e));
      cleanUp("Server::readTOC", [&] { medium.readTOC(); });
      const std::int64_t bytes = recordJob(writing, spread.statisticsKind, failure.get());
      describeCopy(spread.job, copy, writing, replies);
      endFailedCopy(spread.job, copy, *failure, bytes);
      replies.sendLine("HINT", "copy %d of %d on writer %d: %s", copy, copies, writerNumber,
                       failure->message.cString());
      handOverFailedWriter(medium, config.ejectOnDone || jobCancelled());
      spread.copies.failed(*failure);
      // A cancelled job, or a client that gave up waiting, ends every writer's share; any
      // other failure ends only this copy.
      if (failure->is(ErrorKind::kCancelled)) spread.copies.stop();
      continue;
    }
    const std::int64_t bytes = recordJob(writing, spread.statisticsKind, nullptr);
    describeCopy(spread.job, copy, writing, replies);
    spread.job.endCopy(copy, "ok", "", "cdrecord success", bytes);
    if (config.ejectOnDone) medium.eject();
    logSuccess(copy, copies);
    replies.sendLine("HINT", "copy %d of %d on writer %d: cdrecord success", copy, copies,
                     writerNumber);
  }
}

}  // namespace emberd
