// QueueClient: a connection as the first-come first-served wait queues see it.
#pragma once

namespace emberd {

/// A connection as the first-come first-served wait queues see it: the number that identifies
/// it in a queue, and the means to tell its client its rank and to notice that the client
/// gives up waiting. The protocol handler implements it; tests use small stand-ins.
class QueueClient {
 public:
  virtual ~QueueClient() = default;

  /// The connection number that stands for this connection in a ServiceQueue.
  virtual int connectionId() const = 0;
  /// Tells the client how many places it still has to go ("HINT rank N").
  virtual void tellRank(int placesToGo) = 0;
  /// Waits up to `seconds` for the client to send anything (or close the connection) and
  /// returns whether it did; a detached connection just sleeps and returns false.
  virtual bool cancelledWithin(int seconds) = 0;
};

}  // namespace emberd
