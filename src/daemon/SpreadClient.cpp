// A writer's thread of a job whose copies run at once, as the queues and the medium wait see it.
#include "daemon/SpreadClient.h"

#include <chrono>

#include "daemon/SpreadReplies.h"
#include "jobs/Job.h"

namespace emberd {

namespace {

// A cancel of another connection, or the client's word, is noticed within this time.
constexpr std::chrono::milliseconds kSlice{100};

}  // namespace

SpreadClient::SpreadClient(int id, const Job& job, const SpreadReplies& replies)
    : id_(id), job_(job), replies_(replies) {}

bool SpreadClient::cancelledWithin(int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  do {
    if (replies_.clientGaveUp()) return true;
    if (job_.waitForCancel(kSlice)) return true;
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

}  // namespace emberd
