// The commands that turn a connection's work into discs: "burnSession" writes the open
// session once per copy, "burnCopy" copies a CD from a reader to the writer, "blank" erases a
// rewritable disc. Each job queues for its devices, drives the tool steps in a fixed order,
// records a statistics line per copy and always gives its devices and queue places back.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "config/Config.h"
#include "daemon/ConnectionDirectory.h"
#include "daemon/DeviceSlots.h"
#include "daemon/RegisteredJob.h"
#include "daemon/Server.h"
#include "daemon/Services.h"
#include "daemon/WritingSettingsFromConfig.h"
#include "foundation/Descriptor.h"
#include "foundation/ErrorKind.h"
#include "foundation/Exception.h"
#include "foundation/FilePath.h"
#include "foundation/Log.h"
#include "foundation/ScopeGuard.h"
#include "net/ServiceQueue.h"
#include "store/Session.h"
#include "writing/CdBlanker.h"
#include "writing/CdCopier.h"
#include "writing/CdWriter.h"
#include "writing/FailureExplanation.h"
#include "writing/ImageBuilder.h"
#include "writing/MediumQueries.h"
#include "writing/Verifier.h"
#include "writing/WriterReservation.h"

namespace emberd {

namespace {

/// A place in a device queue, held from entering until the job ends. A refused entry (full
/// queue) throws from the constructor and so leaves the queue untouched.
class QueuePlace {
 public:
  QueuePlace(ServiceQueue* queue, int id, const SlotOwner& who) : queue_(queue), id_(id) {
    if (queue_ == nullptr) throw new Exception("not supported");
    connectionDirectory.note(id_, who);
    queue_->enter(id_);
  }
  ~QueuePlace() { queue_->leave(id_); }
  QueuePlace(const QueuePlace&) = delete;
  QueuePlace& operator=(const QueuePlace&) = delete;

 private:
  ServiceQueue* queue_;
  int id_;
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

bool isDVDMedium(int medium) {
  return medium == JobOptions::kDVDplusRW || medium == JobOptions::kDVDplusR;
}

/// Runs a clean-up step of a failed job; its own failure is logged and must not hide the
/// error that ended the job.
template <typename Step>
void cleanUp(const char* what, Step step) {
  try {
    step();
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    log.write(1, emptyString + what + ": " + owned->message);
  }
}

/// Frees the spool space of the writer's image file once a job no longer needs it.
void truncateImageFile(int writerNo) {
  if (!config.removeSessions || config.imageOnTheFly) return;
  if (writerNo < 0 || writerNo >= config.nWriters || config.imageFiles[writerNo] == nullptr) {
    return;
  }
  Descriptor(open(config.imageFiles[writerNo]->cString(), O_WRONLY | O_TRUNC | O_CLOEXEC));
}

/// The CD steps of one copy of a session: the empty-medium check, the optional blanking of
/// the table of contents, the image of a data job, and the write.
void writeCDCopy(Server& server, bool dataJob) {
  WritingJob& job = server.job().writing();
  ReplyChannel& replies = server.replies();
  if (job.options().warnIfNotEmpty) {
    MediumQueries(job, replies).readTOC();
    if (job.disc().blank == 0) {
      throw new Exception(ErrorKind::kMediumNotEmpty, "medium is not empty");
    }
  }
  if (job.options().blankTOC) {
    replies.sendLine("HINT", "blanking TOC");
    try {
      server.run_cdrecordBlank("fast");
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      // A write-once medium cannot be blanked; writing it goes on all the same.
      if (job.disc().erasable) throw owned.release();
      log.write(3, emptyString + "blanking TOC skipped: " + owned->message);
    }
  }
  CdWriter writer(job, replies);
  if (dataJob) {
    replies.sendLine("HINT", "making image");
    // On the fly the builder that feeds the writer starts with the measuring one and reads
    // the tree meanwhile, instead of only once the size is known.
    ImageBuilder(job, replies).build([&writer] { writer.startImageBuilder(); });
    replies.sendLine("HINT", "image ready");
  }
  replies.sendLine("HINT", "cdrecord started");
  writer.write();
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

/// The kind of a session job as the status documents name it.
const char* sessionKind(const JobOptions& options, const FilePath& firstTrack, bool dataJob) {
  if (options.medium == JobOptions::kDVDplusRW || options.medium == JobOptions::kDVDplusR) {
    return "dvd";
  }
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
  copyJob();
}

void Server::cmdBurnSession(const CommandLine& command) {
  requireSession();
  job_.session()->refuseUnfinishedUploads();
  JobOptions& options = job_.options();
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
  sessionJob();
}

// ---- Blank and write steps that DVDplusRW replaces for DVD media -------------------------------

void Server::run_cdrecordBlank(const char* mode) {
  CdBlanker(job_.writing(), replies_).blank(mode);
}

// ---- Jobs ------------------------------------------------------------------------------------

std::string Server::failureReason(const Exception& failure) const {
  if (failure.is(ErrorKind::kCancelled) && jobCancelled()) return failure.message.cString();
  return FailureExplanation::reason(failure.message.cString(), replies_.lastToolLines(),
                                    isDVDMedium(job_.options().medium));
}

void Server::blankJob(const char* mode) {
  replies_.streamUntilReply();  // the job's progress reaches the client as it comes
  WritingJob& writing = job_.writing();
  writing.setSettings(writingSettingsFromConfig());
  replies_.forgetToolLines();
  RegisteredJob registered(activeJob_, "blank", jobOwner(), 1);
  announceJob(registered.job());
  WriterReservation reservation(writing, replies_, *this, deviceTables());
  MediumQueries medium(writing, replies_);
  try {
    QueuePlace place(writerQueue, id_, slotOwner());
    reservation.takeWriter(writerQueue);
    HeldDevice writer(writerSlots, writing.writerNo());
    beginDeviceJob(writerSlots, writing.writerNo(), "blank", slotOwner(), registered.job());
    registered.job().startCopy(1, writing.writerNo(), &writing.writerSlot());
    try {
      throwIfCancelled();
      reservation.reserveWriter(slotOwner());
      medium.readATIP();
      medium.readTOC();
      replies_.sendLine("HINT", "cdrecord started");
      run_cdrecordBlank(mode);
      writing.writerSlot().percentDone = 100;
      medium.readTOC();
      if (config.ejectOnDone) medium.eject();
      log.print(3, "cdrecord success");
      registered.job().endCopy(1, "ok", "", "cdrecord success", 0);
      registered.succeed("cdrecord success");
      replies_.ok("cdrecord success");
    } catch (Exception* e) {
      handOverFailedWriter(medium, config.ejectOnDone || jobCancelled());
      throw e;
    }
  } catch (Exception* e) {
    Exception* failure = jobFailure(e);
    endFailedCopy(registered.job(), 1, *failure, 0);
    registered.fail(*failure, failureReason(*failure));
    throw failure;
  }
}

void Server::copyJob() {
  replies_.streamUntilReply();  // the job's progress reaches the client as it comes
  WritingJob& writing = job_.writing();
  const JobOptions& options = writing.options();
  writing.setSettings(writingSettingsFromConfig());
  replies_.forgetToolLines();
  RegisteredJob registered(activeJob_, "copy", jobOwner(), options.copies);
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
      QueuePlace writerPlace(writerQueue, id_, slotOwner());
      reservation.takeWriter(writerQueue);
      HeldDevice writer(writerSlots, writing.writerNo());
      beginDeviceJob(writerSlots, writing.writerNo(), "copy", slotOwner(), registered.job());
      writing.setWriterObtainedTime(time(nullptr));
      try {
        replies_.sendLine("INFO", "Please insert the master CD into the CD-ROM drive No. %d!",
                          writing.readerNo() + 1);
        for (; copy <= options.copies; ++copy) {
          registered.job().startCopy(copy, writing.writerNo(), &writing.writerSlot());
          throwIfCancelled();
          reservation.reserveWriter(slotOwner());
          std::int64_t bytes = 0;
          try {
            if (options.blankTOC) {
              replies_.sendLine("HINT", "blanking TOC");
              run_cdrecordBlank("fast");
            }
            replies_.sendLine("HINT", "cdrecord started");
            writing.readerSlot().state = DeviceSlot::kReading;
            if (config.getActiveBoolean(key::cdrdao)) {
              copier.copyWithCdrdao();
              if (options.verify && writing.disc().firstTrackData)
                Verifier(writing, replies_).verify();
            } else {
              copier.copyWithCdrecord();
              if (options.verify) Verifier(writing, replies_).verify();
            }
          } catch (Exception* e) {
            Exception* failure = jobFailure(e);
            cleanUp("Server::readTOC", [&] { medium.readTOC(); });
            recordJob("C", failure);
            endFailedCopy(registered.job(), copy, *failure, bytesReported(writing));
            copy = kCopyRecorded;
            throw failure;
          }
          bytes = recordJob("C", nullptr);
          registered.job().endCopy(copy, "ok", "", "cdrecord success", bytes);
          medium.eject();
          logSuccess(copy, options.copies);
        }
        medium.ejectReader();
        registered.succeed("cdrecord success");
        replies_.ok("cdrecord success");
      } catch (Exception*) {
        handOverFailedWriter(medium, true);
        throw;
      }
    } catch (Exception*) {
      cleanUp("Server::ejectReader", [&] { medium.ejectReader(); });
      throw;
    }
  } catch (Exception* e) {
    Exception* failure = jobFailure(e);
    if (copy != kCopyRecorded) endFailedCopy(registered.job(), copy, *failure, 0);
    registered.fail(*failure, failureReason(*failure));
    throw failure;
  }
}

void Server::sessionJob() {
  replies_.streamUntilReply();  // the job's progress reaches the client as it comes
  WritingJob& writing = job_.writing();
  const JobOptions& options = writing.options();
  writing.setSettings(writingSettingsFromConfig());
  const FilePath* firstTrack =
      job_.session() != nullptr ? job_.session()->firstStoredTrack() : nullptr;
  const bool dataJob = firstTrack != nullptr && isDirectory(firstTrack->cString());
  const char* jobKind = firstTrack != nullptr ? sessionKind(options, *firstTrack, dataJob) : "data";
  replies_.forgetToolLines();
  RegisteredJob registered(activeJob_, jobKind, jobOwner(), options.copies);
  announceJob(registered.job());
  WriterReservation reservation(writing, replies_, *this, deviceTables());
  MediumQueries medium(writing, replies_);
  writing.setBurnStartTime(time(nullptr));
  int copy = 1;
  try {
    QueuePlace place(writerQueue, id_, slotOwner());
    reservation.takeWriter(writerQueue);
    HeldDevice writer(writerSlots, writing.writerNo());
    ScopeGuard imageFile([writerNo = writing.writerNo()] { truncateImageFile(writerNo); });
    writing.setWriterObtainedTime(time(nullptr));
    try {
      if (firstTrack == nullptr) throw new Exception(ErrorKind::kEmptySession, "empty session");
      const char* kind = dataJob ? "S" : "I";
      beginDeviceJob(writerSlots, writing.writerNo(), jobKind, slotOwner(), registered.job());
      for (; copy <= options.copies; ++copy) {
        registered.job().startCopy(copy, writing.writerNo(), &writing.writerSlot());
        throwIfCancelled();
        reservation.reserveWriter(slotOwner());
        std::int64_t bytes = 0;
        try {
          if (isDVDMedium(options.medium)) {
            writeDVD();
          } else {
            writeCDCopy(*this, dataJob);
          }
          if (options.verify) Verifier(writing, replies_).verify();
        } catch (Exception* e) {
          Exception* failure = jobFailure(e);
          cleanUp("Server::readTOC", [&] { medium.readTOC(); });
          recordJob(kind, failure);
          endFailedCopy(registered.job(), copy, *failure, bytesReported(writing));
          copy = kCopyRecorded;
          throw failure;
        }
        bytes = recordJob(kind, nullptr);
        registered.job().endCopy(copy, "ok", "", "cdrecord success", bytes);
        if (config.ejectOnDone) medium.eject();
        logSuccess(copy, options.copies);
      }
      registered.succeed("cdrecord success");
      replies_.ok("cdrecord success");
    } catch (Exception*) {
      handOverFailedWriter(medium, config.ejectOnDone || jobCancelled());
      throw;
    }
  } catch (Exception* e) {
    Exception* failure = jobFailure(e);
    if (copy != kCopyRecorded) endFailedCopy(registered.job(), copy, *failure, 0);
    registered.fail(*failure, failureReason(*failure));
    throw failure;
  }
}

}  // namespace emberd
