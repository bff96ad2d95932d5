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

 protected:
  virtual void run() {}

 private:
  static void* body(void* self);
};

}  // namespace emberd
