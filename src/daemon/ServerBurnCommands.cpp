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
#include "daemon/Server.h"
#include "daemon/Services.h"
#include "foundation/Exception.h"
#include "foundation/FilePath.h"
#include "foundation/Log.h"
#include "net/ServiceQueue.h"
#include "store/Session.h"
#include "writing/DeviceSlot.h"

namespace emberd {

namespace {

/// A place in a device queue, held from entering until the job ends. A refused entry (full
/// queue) throws from the constructor and so leaves the queue untouched.
class QueuePlace {
 public:
  QueuePlace(ServiceQueue* queue, int id) : queue_(queue), id_(id) {
    if (queue_ == nullptr) throw new Exception("not supported");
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
  int fd = open(config.imageFiles[writerNo]->cString(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd >= 0) close(fd);
}

/// The CD steps of one copy of a session: the empty-medium check, the optional blanking of
/// the table of contents, the image of a data job, and the write.
void writeCDCopy(Server& server, bool dataJob) {
  if (server.options.warnIfNotEmpty) {
    server.readTOC();
    if (server.discInfo.blank == 0) throw new Exception("medium is not empty");
  }
  if (server.options.blankTOC) {
    server.sendLine("HINT", "blanking TOC");
    try {
      server.run_cdrecordBlank("fast");
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      // A write-once medium cannot be blanked; writing it goes on all the same.
      if (server.discInfo.erasable) throw owned.release();
      log.write(3, emptyString + "blanking TOC skipped: " + owned->message);
    }
  }
  if (dataJob) {
    server.sendLine("HINT", "making image");
    server.run_mkisofs();
    server.sendLine("HINT", "image ready");
  }
  server.sendLine("HINT", "cdrecord started");
  server.run_cdrecord();
}

/// What a failed job does with the writer it holds: a writer that still holds a medium is
/// opened when `ejectMedium` says so.
void handOverFailedWriter(Server& server, bool ejectMedium) {
  cleanUp("Server::noDisc", [&] {
    if (!server.noDisc(false) && ejectMedium) server.eject();
  });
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
  session->refuseUnfinishedUploads();
  if (strstr(command.text, "multi") != nullptr) options.closeCD = 0;
  if (strstr(command.text, "offline") != nullptr) options.burnOffline = 1;
  if (command.argumentCount() == 1 &&
      strcasecmp(command.argument(1), "--reserveWriterOffline") == 0) {
    ok("reserving and burning offline");
    detached = true;
    options.burnOffline = 1;
  }
  // The session is closed after the job, whether it succeeded or not.
  struct SessionCloser {
    Server& server;
    ~SessionCloser() { server.closeSession(); }
  } closer{*this};
  sessionJob();
}

// ---- Jobs ------------------------------------------------------------------------------------

void Server::blankJob(const char* mode) {
  QueuePlace place(writerQueue, id);
  waitForWriter();
  HeldDevice writer(writerSlots, writerNo);
  try {
    reserveWriter();
    readATIP();
    readTOC();
    sendLine("HINT", "cdrecord started");
    run_cdrecordBlank(mode);
    writerSlots[writerNo].percentDone = 100;
    readTOC();
    if (config.ejectOnDone) eject();
    log.print(3, "cdrecord success");
    ok("cdrecord success");
  } catch (Exception*) {
    handOverFailedWriter(*this, config.ejectOnDone);
    throw;
  }
}

void Server::copyJob() {
  QueuePlace readerPlace(readerQueue, id);
  waitForReader();
  HeldDevice reader(readerSlots, readerNo);
  // The reader number marks the copy while it runs (verification reads the reader then).
  struct ReaderForgetter {
    int& readerNo;
    ~ReaderForgetter() { readerNo = -1; }
  } forgetter{readerNo};
  try {
    ejectReader();
    QueuePlace writerPlace(writerQueue, id);
    waitForWriter();
    HeldDevice writer(writerSlots, writerNo);
    writerObtainedTime = time(nullptr);
    try {
      sendLine("INFO", "Please insert the master CD into the CD-ROM drive No. %d!", readerNo + 1);
      for (int copy = 1; copy <= options.copies; ++copy) {
        reserveWriter();
        try {
          if (options.blankTOC) {
            sendLine("HINT", "blanking TOC");
            run_cdrecordBlank("fast");
          }
          sendLine("HINT", "cdrecord started");
          readerSlots[readerNo].state = DeviceSlot::kReading;
          if (config.getActiveBoolean("cdrdao")) {
            run_cdrdaoCopy();
            if (options.verify && discInfo.firstTrackData) verify();
          } else {
            run_cdrecordCopy();
            if (options.verify) verify();
          }
        } catch (Exception* e) {
          cleanUp("Server::readTOC", [&] { readTOC(); });
          recordJob("C", e->message.cString());
          throw;
        }
        recordJob("C", "OK");
        eject();
        logSuccess(copy, options.copies);
      }
      ejectReader();
      ok("cdrecord success");
    } catch (Exception*) {
      handOverFailedWriter(*this, true);
      throw;
    }
  } catch (Exception*) {
    cleanUp("Server::ejectReader", [&] { ejectReader(); });
    throw;
  }
}

void Server::sessionJob() {
  burnStartTime = time(nullptr);
  QueuePlace place(writerQueue, id);
  waitForWriter();
  HeldDevice writer(writerSlots, writerNo);
  struct ImageFileRelease {
    int writerNo;
    ~ImageFileRelease() { truncateImageFile(writerNo); }
  } imageFile{writerNo};
  writerObtainedTime = time(nullptr);
  try {
    const FilePath* firstTrack = session->firstStoredTrack();
    if (firstTrack == nullptr) throw new Exception("empty session");
    const bool dataJob = isDirectory(firstTrack->cString());
    const char* kind = dataJob ? "S" : "I";
    for (int copy = 1; copy <= options.copies; ++copy) {
      reserveWriter();
      try {
        if (isDVDMedium(options.medium)) {
          writeDVD();
        } else {
          writeCDCopy(*this, dataJob);
        }
        if (options.verify) verify();
      } catch (Exception* e) {
        cleanUp("Server::readTOC", [&] { readTOC(); });
        recordJob(kind, e->message.cString());
        throw;
      }
      recordJob(kind, "OK");
      if (config.ejectOnDone) eject();
      logSuccess(copy, options.copies);
    }
    ok("cdrecord success");
  } catch (Exception*) {
    handOverFailedWriter(*this, config.ejectOnDone);
    throw;
  }
}

}  // namespace emberd
