// The statistics of one written copy: its line in the sessions file, the error mail to the
// administrator, the status page's history and the medium data in the disc information file.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/Config.h"
#include "daemon/DeviceSlots.h"
#include "daemon/JobHistory.h"
#include "daemon/SendMail.h"
#include "daemon/Server.h"
#include "daemon/StatisticsFile.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/TimeText.h"

namespace emberd {

namespace {

constexpr const char* kErrorMailSubject = "CD-Writer-Error";

/// The bytes of the medium that the writer reported as used, in whole kilobytes times 1024.
std::int64_t bytesWritten(const DiscInfo& disc) {
  // A remainder equal to or above the current size counts as nothing written, so the subtraction
  // below never yields a negative count.
  if (disc.blocksCurrent <= disc.blocksRemaining) return 0;
  const std::int64_t blocks = disc.blocksCurrent - disc.blocksRemaining;
  // The sector size is first taken in units of 512 bytes, then halved to kilobytes. 300 blocks of
  // 2048 bytes give 300 * 4 / 2 = 600 kilobytes, returned as 614400 bytes. Multiplying before
  // halving keeps sectors of 512 bytes from counting as zero.
  const std::int64_t kiloBytes = blocks * (disc.sectorSize / 512) / 2;
  return kiloBytes * 1024;
}

// Keeps a message one word, since blanks separate the fields of the statistics lines: "No such
// job." becomes "No_such_job.".
std::string withUnderscores(const char* text) {
  std::string result = text;
  for (char& ch : result) {
    if (ch == ' ') ch = '_';
  }
  return result;
}

// Declared apart from its definition because the attribute cannot follow the head of a definition;
// it lets the compiler check the arguments against the format.
std::string formatLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string formatLine(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list copy;
  va_copy(copy, arguments);
  // The first pass only measures. It works on a copy because vsnprintf uses up the list it is
  // given, and the second pass needs the arguments from the start.
  const int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // One byte more than the length holds the terminator. An empty or failed format leaves a single
  // zero byte, so the result is an empty string.
  std::vector<char> text(length > 0 ? length + 1 : 1);
  vsnprintf(text.data(), text.size(), format, arguments);
  va_end(arguments);
  return text.data();
}

/// Mails `body` to the administrator at `address`; the outcome only goes to the log.
void sendErrorMail(const char* address, const std::string& body) {
  // Exceptions are thrown as pointers, so the handler must own and free this one. Stopping it here
  // lets recordJob go on to the history and the medium data when the mail fails.
  try {
    sendMail(kErrorMailSubject, address, body);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    log.write(1, emptyString + "Server::recordJob: cannot send mail: " + owned->message);
  }
}

}  // namespace

// A null `failure` means the copy succeeded. The lock is held to the end, over the mail as well,
// so a slow mail delays the next job's record. The byte count goes back to the caller.
std::int64_t Server::recordJob(const WritingJob& writing, const char* kind,
                               const Exception* failure) {
  std::lock_guard<std::mutex> lock(sessionsStatistics.mutex());
  const bool written = failure == nullptr;
  const std::string resultText = withUnderscores(written ? "OK" : failure->message.cString());
  const time_t now = time(nullptr);
  const std::string userID = statisticsWord(identity_.userID().cString());
  const String connected = timeText(writing.connectTime());
  const std::int64_t bytes = bytesWritten(writing.disc());

  // appendLocked relies on the mutex taken at the top of this method. The result comes last, after
  // the session's duration before the burn and the time since the writer was obtained.
  sessionsStatistics.appendLocked(
      formatLine("%s %-20s %s %s %10lld %s %s\n", connected.cString(), userID.c_str(),
                 durationText(writing.burnStartTime() - job_.sessionStartTime()).cString(),
                 durationText(now - writing.writerObtainedTime()).cString(),
                 static_cast<long long>(bytes), kind, resultText.c_str())
          .c_str());
  log.debug("SEGV0104", "%s", "3");

  if (!written && config.eMailOnError != nullptr && config.eMailOnError->length() > 0) {
    sendErrorMail(
        config.eMailOnError->cString(),
        formatLine("%s %s %s %s\n", connected.cString(), userID.c_str(), kind, resultText.c_str()));
  }

  const std::string ended = timeText(now).cString();
  const std::string user =
      formatLine("%s@%s", slotOwner().user.c_str(), identity_.peerName().cString());
  // The history takes the first and the last eight characters of the time text as two arguments,
  // so timeText must give at least eight.
  reportJobToHistory(ended.substr(0, 8).c_str(), ended.substr(ended.size() - 8).c_str(),
                     user.c_str(), bytes, resultText.c_str(), written);

  // This line is written for failed copies too. The two -1 and "unknown" hold columns for which no
  // value is passed, so the later columns keep their places.
  discInfoStatistics.append(
      formatLine("%-4d %4d %4d %14s %2s %6d %6d %6d %2d %s\n", writing.disc().manufacturerIndex, -1,
                 -1, "unknown", writing.disc().erasable ? "RW" : "R", writing.disc().blocksTotal,
                 writing.disc().blocksCurrent, writing.disc().blocksRemaining,
                 writing.disc().writeSpeed, resultText.c_str())
          .c_str());
  return bytes;
}

}  // namespace emberd
