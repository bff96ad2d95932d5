#include "foundation/Thread.h"

#include <cxxabi.h>
#include <pthread.h>

#include <cstddef>

#include "foundation/Exception.h"

namespace emberd {

// Nothing may leave a thread's body: an exception there would end the whole process. What
// run() lets escape is logged and the thread ends as if run() had returned.
void* Thread::body(void* self) {
  auto* thread = static_cast<Thread*>(self);
  try {
    thread->run();
  } catch (abi::__forced_unwind&) {
    throw;  // a cancelled thread must unwind to its end
  } catch (...) {
    Exception::logCurrent("Exception: ");
  }
  delete thread;
  return nullptr;
}

// Every connection gets a thread of its own, so threads come and go at the rate of
// connections. The C library keeps the stacks of ended threads for reuse only up to a total
// size (40 MB): with the default 8 MB stacks that is five, and every further thread maps a new
// stack and unmaps an old one, changes of the address space that stall all threads. 1 MB is
// far more than any thread here needs and lets some forty stacks be reused.
constexpr size_t kStackSize = 1024 * 1024;

// Created detached, not detached after the start: there is no moment in which the thread is
// joinable, so a process that ends meanwhile (a signal handler's _exit) leaves no thread that
// somebody should have joined.
bool Thread::start() {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, kStackSize);
  pthread_t id;
  bool started = pthread_create(&id, &attributes, &Thread::body, this) == 0;
  pthread_attr_destroy(&attributes);
  return started;
}

}  // namespace emberd
