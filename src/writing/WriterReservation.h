// WriterReservation: a job's wait for its reader and writer and for a usable medium.
#pragma once

#include "writing/DeviceSlot.h"

namespace emberd {

class QueueClient;
class ReplyChannel;
class ServiceQueue;
class WaitClock;
class WritingJob;

/// Writer and reader reservation: a job waits for its turn in the reader or writer queue and
/// takes a free device of the tables it is given (the job then reports into that device's
/// record); a reserved writer waits (with a time-out) for a medium while the client may
/// cancel by sending anything.
class WriterReservation {
 public:
  /// `client` is the connection as the queues see it (its rank, its cancellation).
  WriterReservation(WritingJob& job, ReplyChannel& replies, QueueClient& client,
                    DeviceTables devices);
  /// As above with the clock the medium wait reads and pauses with.
  WriterReservation(WritingJob& job, ReplyChannel& replies, QueueClient& client,
                    DeviceTables devices, WaitClock& clock);

  /// Waits for the turn in `queue` and takes a free reader for the job; throws "waiting for
  /// reader cancelled" or "no free device".
  void takeReader(ServiceQueue* queue);
  /// The same for a writer ("waiting for writer cancelled").
  void takeWriter(ServiceQueue* queue);
  /// Announces the reservation, records `owner` on the writer's slot and waits for a usable
  /// medium; an offline job is answered "OK burning offline" and goes on detached. Throws
  /// "reservation cancelled" or "reservation timeout" (with the tray closed again). A medium
  /// found starts fresh disc information.
  void reserveWriter(const SlotOwner& owner);
  /// Sends the "waitForCD" template line by line as INFO lines, or asks for a CD.
  void announceReservation();

 private:
  int takeDevice(ServiceQueue* queue, DeviceTable& table, int configured,
                 const char* cancelledText);

  WritingJob& job_;
  ReplyChannel& replies_;
  QueueClient& client_;
  DeviceTables devices_;
  WaitClock& clock_;
};

}  // namespace emberd
