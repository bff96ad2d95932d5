// Writer and reader reservation: connections wait in turn in the reader and writer queues,
// take a free device, and a reserved writer waits (with a time-out) for a medium while the
// client may cancel by sending anything.
#include "writing/WriterReservation.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "foundation/Exception.h"
#include "foundation/FileHandle.h"
#include "foundation/Log.h"
#include "net/QueueClient.h"
#include "net/ServiceQueue.h"
#include "writing/MediumQueries.h"
#include "writing/ReplyChannel.h"
#include "writing/ToolGroupScope.h"
#include "writing/WaitClock.h"
#include "writing/WritingJob.h"

namespace emberd {

namespace {

// How long one pass of the medium wait listens for a cancellation, and so also how late the
// time-out may be noticed, apart from the time the medium check itself takes.
constexpr int kMediumPollSeconds = 5;

// Replaces a single occurrence and leaves the text alone when the marker is absent, so a template
// line that names a marker twice keeps the second one.
void replaceFirst(std::string& text, const std::string& marker, const std::string& value) {
  size_t at = text.find(marker);
  if (at != std::string::npos) text.replace(at, marker.size(), value);
}

}  // namespace

WriterReservation::WriterReservation(WritingJob& job, ReplyChannel& replies, QueueClient& client,
                                     DeviceTables devices)
    : WriterReservation(job, replies, client, devices, WaitClock::real()) {}

WriterReservation::WriterReservation(WritingJob& job, ReplyChannel& replies, QueueClient& client,
                                     DeviceTables devices, WaitClock& clock)
    : job_(job), replies_(replies), client_(client), devices_(devices), clock_(clock) {}

int WriterReservation::takeDevice(ServiceQueue* queue, DeviceTable& table, int configured,
                                  const char* cancelledText) {
  // A true result means the wait ended by cancellation, so no device has been taken yet and there
  // is nothing to give back.
  if (queue->waitForService(client_, configured - 1)) {
    throw new Exception(ErrorKind::kCancelled, "%s", cancelledText);
  }
  // Getting the turn does not name a device; the table picks one. A negative index must be caught
  // here, before the callers use it to address a table entry.
  int device = table.takeFree(configured);
  if (device < 0) throw new Exception("no free device");
  return device;
}

void WriterReservation::takeReader(ServiceQueue* queue) {
  const int configured = static_cast<int>(job_.settings().readers.size());
  const int reader =
      takeDevice(queue, devices_.readers, configured, "waiting for reader cancelled");
  // The job keeps a pointer to the table's entry rather than a copy, so the entry must stay in
  // place for as long as the job holds the reader.
  job_.setReader(reader, &devices_.readers[reader]);
}

void WriterReservation::takeWriter(ServiceQueue* queue) {
  const int configured = static_cast<int>(job_.settings().writers.size());
  const int writer =
      takeDevice(queue, devices_.writers, configured, "waiting for writer cancelled");
  job_.setWriter(writer, &devices_.writers[writer]);
}

// Needs takeWriter() to have run: without a held writer, job_.writerSlot() throws "no writer".
void WriterReservation::reserveWriter(const SlotOwner& owner) {
  const WritingSettings& settings = job_.settings();
  MediumQueries medium(job_, replies_, clock_);
  if (settings.ejectOnReservation) medium.eject();
  announceReservation();
  const bool offline = job_.options().burnOffline != 0;
  if (offline) {
    replies_.ok("burning offline");
  } else {
    replies_.sendLine("HINT", "writer reserved");
  }
  // Comes after the answer above, so that the client is told of the offline burn before the
  // channel is detached. An ordinary job sets it to false explicitly.
  replies_.setDetached(offline);

  const int writerNo = job_.writerNo();
  DeviceSlot& slot = job_.writerSlot();
  // The deadline is counted from here, after the tray and the announcement, so their time is not
  // taken from the client's wait: 10 minutes gives now + 600.
  slot.reservedUntil = clock_.now() + static_cast<time_t>(settings.waitForCDMinutes) * 60;
  devices_.writers.setOwner(writerNo, &client_, owner.user, owner.peer);
  slot.state = DeviceSlot::kReserved;
  log.print(2, "writer reserved - waiting for CD");

  // A detached connection only pauses here: its client no longer cancels.
  bool cancelled = false;
  bool timedOut = false;
  // The medium is checked before the first pause, so a disc already in the drive ends the wait at
  // once. The check also runs once more after a cancellation or time-out, but the flags decide
  // below: a disc found by that last check does not save the reservation.
  while (medium.noDisc(true) && !cancelled && !timedOut) {
    cancelled = client_.cancelledWithin(kMediumPollSeconds);
    // The comparison is strict, so the deadline second itself still belongs to the wait.
    timedOut = clock_.now() > slot.reservedUntil;
  }
  if (cancelled || timedOut) {
    {
      // Closing the tray is no part of a job that was cancelled, whose tools are stopped.
      ToolGroupScope outsideTheJob(nullptr);
      medium.load();
    }
    // Cancellation is tested first, so it is the error reported when both happened in the same
    // pass.
    if (cancelled) throw new Exception(ErrorKind::kCancelled, "reservation cancelled");
    throw new Exception(ErrorKind::kNoMedium, "reservation timeout");
  }
  replies_.sendLine("HINT", "CD detected");
  // Clears the earlier values, so that the sizes and speed WriteProgress calculates with come from
  // what is stored after the medium was found.
  job_.disc() = DiscInfo{};
}

void WriterReservation::announceReservation() {
  const WritingSettings& settings = job_.settings();
  // A template that cannot be opened is not an error: the fixed request below takes its place.
  FileHandle file = openFile(settings.waitForCDFile.c_str(), "re");
  if (!file) {
    replies_.sendLine("INFO", "Please insert a CD-R(W)!");
    return;
  }
  const std::string minutes = std::to_string(settings.waitForCDMinutes);
  const int writerNo = job_.writerNo();
  // Writers are numbered from 0 in the job but from 1 in texts for people, so writer 0 is shown as
  // "1".
  const std::string writer = std::to_string(writerNo + 1);
  const WritingSettings::Writer* configured = settings.writer(writerNo);
  const std::string type = configured && configured->name ? *configured->name : "unknown";
  // A template line longer than 1023 characters is read in pieces, and each piece goes out as an
  // INFO line of its own with its own replacements.
  char piece[1024];
  // A piece that ends the file without a line end is not sent.
  while (fgets(piece, sizeof piece, file.get()) && !feof(file.get())) {
    std::string text = piece;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    replaceFirst(text, "%d", minutes);
    replaceFirst(text, "$reservedMinutes", minutes);
    replaceFirst(text, "$writerNo", writer);
    replaceFirst(text, "$writerType", type);
    // The text is passed as an argument, not as the format, so a percent sign left over from the
    // template is sent literally.
    replies_.sendLine("INFO", "%s", text.c_str());
  }
}

}  // namespace emberd
