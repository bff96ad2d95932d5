#include "foundation/Thread.h"

#include <pthread.h>

namespace emberd {

void* Thread::body(void* self) {
  auto* thread = static_cast<Thread*>(self);
  thread->run();
  delete thread;
  return nullptr;
}

bool Thread::start() {
  pthread_t id;
  if (pthread_create(&id, nullptr, &Thread::body, this) != 0) return false;
  pthread_detach(id);
  return true;
}

}  // namespace emberd
