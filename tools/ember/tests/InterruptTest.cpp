// Ctrl-C as a descriptor: a press is kept until a wait takes it.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>

#include <csignal>

#include "Interrupt.h"

namespace emberd::ember {
namespace {

bool pressed() {
  pollfd watched{Interrupt::fd(), POLLIN, 0};
  return ::poll(&watched, 1, 0) > 0;
}

// The press comes while nothing waits for it (as between writing a picture and the next
// wait); the next wait sees it, and taking it leaves nothing behind.
TEST(Interrupt, APressWhileNothingWaitsIsTakenByTheNextWait) {
  Interrupt::install();
  ASSERT_GE(Interrupt::fd(), 0);
  EXPECT_FALSE(pressed());
  ASSERT_EQ(::pthread_kill(::pthread_self(), SIGINT), 0);  // this thread's, as a press is
  EXPECT_TRUE(pressed());
  EXPECT_EQ(Interrupt::take(), 1);
  EXPECT_FALSE(pressed());
  Interrupt::raise();
  EXPECT_TRUE(pressed());
  EXPECT_EQ(Interrupt::take(), 1);
}

}  // namespace
}  // namespace emberd::ember
