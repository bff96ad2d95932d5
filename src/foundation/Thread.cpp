#include "foundation/Thread.h"

#include <pthread.h>

namespace emberd {

void* Thread::body(void* self) {
  auto* thread = static_cast<Thread*>(self);
  thread->run();
  delete thread;
  return nullptr;
}

// Created detached, not detached after the start: there is no moment in which the thread is
// joinable, so a process that ends meanwhile (a signal handler's _exit) leaves no thread that
// somebody should have joined.
bool Thread::start() {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t id;
  bool started = pthread_create(&id, &attributes, &Thread::body, this) == 0;
  pthread_attr_destroy(&attributes);
  return started;
}

}  // namespace emberd
