// Thread: the base of the long-running activities, each run once in a detached thread that deletes
// it.
#pragma once

namespace emberd {

/// Base of the long-running activities (one per connection, the status port). An object is
/// made on the heap and started once; it runs `run()` in a detached thread and deletes itself
/// when `run()` returns. Nothing may touch it after a successful start().
class Thread {
 public:
  virtual ~Thread() = default;

  /// Starts the thread; if it cannot be created the object stays with the caller.
  /// Returns whether the thread was started.
  bool start();
  /// The stack size of every thread. Threads may come and go at the rate of connections; the
  /// C library keeps the stacks of ended threads for reuse only up to a total size (40 MB):
  /// with the default 8 MB stacks that is five, and every further thread maps a new stack and
  /// unmaps an old one, changes of the address space that stall all threads. 1 MB is far more
  /// than any thread here needs and lets some forty stacks be reused.
  static constexpr unsigned long kStackSize = 1024 * 1024;
  /// Runs the object's run() in the calling thread, keeps anything it throws inside, and
  /// deletes the object: for a thread that takes over an object's work itself.
  static void runToEnd(Thread* thread);

 protected:
  virtual void run() {}

 private:
  static void* body(void* self);
};

}  // namespace emberd
