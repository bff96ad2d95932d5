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
#include "daemon/Server.h"
#include "daemon/Services.h"
#include "daemon/WritingSettingsFromConfig.h"
#include "foundation/Descriptor.h"
#include "foundation/Exception.h"
#include "foundation/FilePath.h"
#include "foundation/Log.h"
#include "foundation/ScopeGuard.h"
#include "net/ServiceQueue.h"
#include "store/Session.h"
#include "writing/CdBlanker.h"
#include "writing/CdCopier.h"
#include "writing/CdWriter.h"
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
void beginDeviceJob(DeviceTable& table, int device, const char* kind, const SlotOwner& who) {
  table[device].beginJob(kind, who.user, who.peer);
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
  sessionJob();
}

// ---- Blank and write steps that DVDplusRW replaces for DVD media -------------------------------

void Server::run_cdrecordBlank(const char* mode) {
  CdBlanker(job_.writing(), replies_).blank(mode);
}

// ---- Jobs ------------------------------------------------------------------------------------

void Server::blankJob(const char* mode) {
  replies_.streamUntilReply();  // the job's progress reaches the client as it comes
  WritingJob& writing = job_.writing();
  writing.setSettings(writingSettingsFromConfig());
  WriterReservation reservation(writing, replies_, *this, deviceTables());
  MediumQueries medium(writing, replies_);
  QueuePlace place(writerQueue, id_, slotOwner());
  reservation.takeWriter(writerQueue);
  HeldDevice writer(writerSlots, writing.writerNo());
  beginDeviceJob(writerSlots, writing.writerNo(), "blank", slotOwner());
  try {
    reservation.reserveWriter(slotOwner());
    medium.readATIP();
    medium.readTOC();
    replies_.sendLine("HINT", "cdrecord started");
    run_cdrecordBlank(mode);
    writing.writerSlot().percentDone = 100;
    medium.readTOC();
    if (config.ejectOnDone) medium.eject();
    log.print(3, "cdrecord success");
    replies_.ok("cdrecord success");
  } catch (Exception*) {
    handOverFailedWriter(medium, config.ejectOnDone);
    throw;
  }
}

void Server::copyJob() {
  replies_.streamUntilReply();  // the job's progress reaches the client as it comes
  WritingJob& writing = job_.writing();
  const JobOptions& options = writing.options();
  writing.setSettings(writingSettingsFromConfig());
  WriterReservation reservation(writing, replies_, *this, deviceTables());
  MediumQueries medium(writing, replies_);
  CdCopier copier(writing, replies_);
  QueuePlace readerPlace(readerQueue, id_, slotOwner());
  reservation.takeReader(readerQueue);
  HeldDevice reader(readerSlots, writing.readerNo());
  beginDeviceJob(readerSlots, writing.readerNo(), "copy", slotOwner());
  // The reader number marks the copy while it runs (verification reads the reader then).
  ScopeGuard forgetReader([&writing] { writing.setReader(-1, nullptr); });
  try {
    medium.ejectReader();
    QueuePlace writerPlace(writerQueue, id_, slotOwner());
    reservation.takeWriter(writerQueue);
    HeldDevice writer(writerSlots, writing.writerNo());
    beginDeviceJob(writerSlots, writing.writerNo(), "copy", slotOwner());
    writing.setWriterObtainedTime(time(nullptr));
    try {
      replies_.sendLine("INFO", "Please insert the master CD into the CD-ROM drive No. %d!",
                        writing.readerNo() + 1);
      for (int copy = 1; copy <= options.copies; ++copy) {
        reservation.reserveWriter(slotOwner());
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
          cleanUp("Server::readTOC", [&] { medium.readTOC(); });
          recordJob("C", e);
          throw;
        }
        recordJob("C", nullptr);
        medium.eject();
        logSuccess(copy, options.copies);
      }
      medium.ejectReader();
      replies_.ok("cdrecord success");
    } catch (Exception*) {
      handOverFailedWriter(medium, true);
      throw;
    }
  } catch (Exception*) {
    cleanUp("Server::ejectReader", [&] { medium.ejectReader(); });
    throw;
  }
}

void Server::sessionJob() {
  replies_.streamUntilReply();  // the job's progress reaches the client as it comes
  WritingJob& writing = job_.writing();
  const JobOptions& options = writing.options();
  writing.setSettings(writingSettingsFromConfig());
  WriterReservation reservation(writing, replies_, *this, deviceTables());
  MediumQueries medium(writing, replies_);
  writing.setBurnStartTime(time(nullptr));
  QueuePlace place(writerQueue, id_, slotOwner());
  reservation.takeWriter(writerQueue);
  HeldDevice writer(writerSlots, writing.writerNo());
  ScopeGuard imageFile([writerNo = writing.writerNo()] { truncateImageFile(writerNo); });
  writing.setWriterObtainedTime(time(nullptr));
  try {
    const FilePath* firstTrack = job_.session()->firstStoredTrack();
    if (firstTrack == nullptr) throw new Exception(ErrorKind::kEmptySession, "empty session");
    const bool dataJob = isDirectory(firstTrack->cString());
    const char* kind = dataJob ? "S" : "I";
    beginDeviceJob(writerSlots, writing.writerNo(), sessionKind(options, *firstTrack, dataJob),
                   slotOwner());
    for (int copy = 1; copy <= options.copies; ++copy) {
      reservation.reserveWriter(slotOwner());
      try {
        if (isDVDMedium(options.medium)) {
          writeDVD();
        } else {
          writeCDCopy(*this, dataJob);
        }
        if (options.verify) Verifier(writing, replies_).verify();
      } catch (Exception* e) {
        cleanUp("Server::readTOC", [&] { medium.readTOC(); });
        recordJob(kind, e);
        throw;
      }
      recordJob(kind, nullptr);
      if (config.ejectOnDone) medium.eject();
      logSuccess(copy, options.copies);
    }
    replies_.ok("cdrecord success");
  } catch (Exception*) {
    handOverFailedWriter(medium, config.ejectOnDone);
    throw;
  }
}

}  // namespace emberd
