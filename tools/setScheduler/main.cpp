// setScheduler PID RR|FIFO|OTHER PRIORITY: gives a running process a real-time scheduling
// policy. The daemon runs it for the image builder that feeds the writer on the fly when it
// cannot set the policy itself; only the exit status is looked at (0: done).
#include <sched.h>
#include <sys/types.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace emberd {
namespace {

bool parseNumber(std::string_view text, long& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool parsePolicy(std::string_view text, int& policy) {
  if (text == "RR")
    policy = SCHED_RR;
  else if (text == "FIFO")
    policy = SCHED_FIFO;
  else if (text == "OTHER")
    policy = SCHED_OTHER;
  else
    return false;
  return true;
}

int run(int argc, char** argv) {
  long pid = 0;
  long priority = 0;
  int policy = SCHED_RR;
  if (argc != 4 || !parseNumber(argv[1], pid) || pid <= 0 || !parsePolicy(argv[2], policy) ||
      !parseNumber(argv[3], priority)) {
    std::fprintf(stderr, "usage: setScheduler PID RR|FIFO|OTHER PRIORITY\n");
    return 2;
  }
  int lowest = sched_get_priority_min(policy);
  int highest = sched_get_priority_max(policy);
  if (priority < lowest || priority > highest) {
    std::fprintf(stderr, "setScheduler: priority %ld out of range %d..%d for %s\n", priority,
                 lowest, highest, argv[2]);
    return 2;
  }
  sched_param parameter{};
  parameter.sched_priority = static_cast<int>(priority);
  if (sched_setscheduler(static_cast<pid_t>(pid), policy, &parameter) != 0) {
    std::fprintf(stderr, "setScheduler: cannot set %s %ld for process %ld: %s\n", argv[2], priority,
                 pid, std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace emberd

int main(int argc, char** argv) { return emberd::run(argc, argv); }
