// Thread: starting the detached thread that runs the object and deletes it.
#include "foundation/Thread.h"

#include <cxxabi.h>
#include <pthread.h>

#include <cstddef>

#include "foundation/Exception.h"

namespace emberd {

// Nothing may leave a thread's body: an exception there would end the whole process. What
// run() lets escape is logged and the thread ends as if run() had returned.
void* Thread::body(void* self) {
  runToEnd(static_cast<Thread*>(self));
  return nullptr;
}

void Thread::runToEnd(Thread* thread) {
  try {
    thread->run();
  } catch (abi::__forced_unwind&) {
    throw;  // a cancelled thread must unwind to its end
  } catch (...) {
    Exception::logCurrent("Exception: ");
  }
  delete thread;
}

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
