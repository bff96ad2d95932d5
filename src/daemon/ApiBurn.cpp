// ApiBurn: a protocol handler without a client, on a socket pair, that burns an API session.
#include "daemon/ApiBurn.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "config/Config.h"
#include "daemon/DVDplusRW.h"
#include "foundation/Descriptor.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "store/Session.h"

namespace emberd {

namespace {

/// How long the request waits for the handler to submit the job (it does so first thing).
constexpr auto kSubmitWait = std::chrono::seconds(60);

/// What the reader of the handler's lines learnt first: the job's id, or the refusal.
struct Submission {
  // Zero or less means there is no job; start() then hands out the text in error.
  int jobID = 0;
  std::string error;
};

const char* mediumWord(const std::string& medium) {
  if (medium == "dvd+rw") return "DVD+RW";
  if (medium == "dvd" || medium == "dvd+r") return "DVD+R";
  return nullptr;  // a CD
}

/// Reads the handler's lines until its end; the first "HINT job N" or ERR line is the answer.
void readLines(Descriptor fd, std::promise<Submission> submitted) {
  // A promise takes one value only and a second set_value would throw, so this flag closes it
  // after the first answer.
  bool told = false;
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    // The erase sits in the loop's step so that continue also consumes the line. An unfinished
    // line stays in pending until a later read completes it.
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      // Reading goes on after the answer, since a full socket buffer would block the handler in
      // the middle of its burn.
      if (told) continue;
      const std::string line = pending.substr(0, end);
      if (line.rfind("HINT job ", 0) == 0) {
        submitted.set_value({std::atoi(line.c_str() + 9), {}});
        told = true;
      } else if (line.rfind("ERR", 0) == 0) {
        // The text after "ERR " is the refusal: "ERR no disc" gives "no disc", while a bare "ERR"
        // gets the general wording.
        submitted.set_value({0, line.size() > 4 ? line.substr(4) : "the burn was refused"});
        told = true;
      }
    }
    if (!told && pending.size() > 65536) pending.clear();
  }
  // Without this, start() would wait for an answer that can no longer come and get a
  // broken_promise exception from the future.
  if (!told) submitted.set_value({0, "the burn ended before its job was submitted"});
}

/// The handler's side: who asks, the session, the options, and the protocol's burn.
void burn(Descriptor fd, std::shared_ptr<ApiSessions::Open> open, JobOwner owner,
          ApiBurn::Options options) {
  // An exception that left this function would end the whole daemon, as it runs as a thread of its
  // own.
  try {
    DVDplusRW handler(fd.get());
    ConnectionIdentity& identity = handler.identity();
    identity.setPeerName(owner.peer.c_str());
    identity.setUserPart(1, owner.user.c_str());
    if (owner.loggedIn()) {
      identity.setUserID(String(owner.account.c_str()));
      identity.logIn("api");  // the password was checked by the API's login
    } else {
      identity.setUserID(String(open->storeUser.substr(1).c_str()));
    }
    ConnectionJob& job = handler.job();
    JobOptions& chosen = job.options();
    chosen.protocol = Server::kJobLinesProtocol;
    const std::shared_ptr<const Config> values = config.snapshot();
    // The defaults go in first, so that the assignments below lay the request's choices over them.
    chosen.reset(values->defaultSpeed, values->checksumManifest);
    // A closed disc with the names as they were uploaded, as the command-line client asks.
    chosen.closeCD = 1;
    chosen.Joliet = 1;
    chosen.RockRidge = 1;
    chosen.copies = options.copies;
    chosen.verify = options.verify ? 1 : 0;
    // Speed 0 keeps the default from reset(). A higher wish is lowered, not refused: 48 with a
    // maxSpeed of 24 burns at 24.
    if (options.speed > 0) chosen.speed = std::min(options.speed, config.maxSpeed);
    // The cut matters for the session's ID, as check() has already refused a requested name that
    // is too long.
    chosen.volumeID.emplace((options.volumeID.empty() ? open->id : options.volumeID)
                                .substr(0, JobOptions::kMaxVolumeIDLength)
                                .c_str());
    job.setSession(std::move(open->session));
    job.setNamesInUTF8(true);
    job.replaceTemporarySession(open->temporary);
    char line[Server::kLineSize];
    if (const char* medium = mediumWord(options.medium)) {
      std::snprintf(line, sizeof line, "setMedium %s", medium);
      handler.dispatch(line);
    }
    std::snprintf(line, sizeof line, "%s", "burnSession");
    // A refusal thrown here becomes a reply line, the only way it can reach readLines() and
    // through it the waiting request.
    try {
      handler.dispatch(line);
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      handler.replies().err("%s", owned->message.cString());
    }
    handler.replies().flush();
  } catch (...) {
    Exception::logCurrent("API burn: ");
  }
}

}  // namespace

std::string ApiBurn::check(const Options& options) {
  // One snapshot serves the test and its message, so both name the same limit even when the
  // configuration changes meanwhile.
  const std::shared_ptr<const Config> values = config.snapshot();
  if (options.copies < 1 || options.copies > values->maxCopies) {
    return "copies must be 1 to " + std::to_string(values->maxCopies);
  }
  if (options.verify && !values->verify) return "verification is not supported";
  static const char* kMedia[] = {"cd", "cd-r", "dvd", "dvd+r", "dvd+rw"};
  bool known = false;
  for (const char* medium : kMedia) known = known || options.medium == medium;
  if (!known) return "medium is one of cd, cd-r, dvd, dvd+r, dvd+rw";
  if (options.volumeID.size() > JobOptions::kMaxVolumeIDLength) {
    return "volume_id has at most " + std::to_string(JobOptions::kMaxVolumeIDLength) +
           " characters";
  }
  for (char ch : options.volumeID) {
    // The cast keeps UTF-8 names usable: where char is signed, bytes from 128 up would be negative
    // and count as below 32.
    if (static_cast<unsigned char>(ch) < 32 || ch == 127)
      return "volume_id holds a control character";
  }
  // 0 passes because it stands for the configured default.
  if (options.speed < 0 || options.speed > 50) return "speed must be 1 to 50";
  return {};
}

std::optional<int> ApiBurn::start(std::shared_ptr<ApiSessions::Open> open, const JobOwner& owner,
                                  const Options& options, std::string& error) {
  int ends[2];
  // Close-on-exec keeps the ends out of programs the daemon starts; an inherited handler end would
  // keep the reader from ever seeing the end of the stream.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    error = std::string("no socket pair: ") + std::strerror(errno);
    return std::nullopt;
  }
  Descriptor handlerEnd(ends[0]);
  Descriptor readerEnd(ends[1]);
  std::promise<Submission> submitted;
  // The future has to be taken before the promise moves into the reader's thread.
  std::future<Submission> answer = submitted.get_future();
  std::thread(readLines, std::move(readerEnd), std::move(submitted)).detach();
  // Both threads are detached and may outlive this call, so they own what they use: the
  // descriptors are moved in, the session is shared, and owner and options are copied.
  std::thread(burn, std::move(handlerEnd), std::move(open), owner, options).detach();
  if (answer.wait_for(kSubmitWait) != std::future_status::ready) {
    error = "the burn did not start";
    return std::nullopt;
  }
  Submission result = answer.get();
  if (result.jobID <= 0) {
    error = result.error;
    return std::nullopt;
  }
  return result.jobID;
}

}  // namespace emberd
