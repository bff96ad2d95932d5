// The statistics files "connects", "sessions" and "CDinfos", appending a line to one, and the texts
// of statistics words and durations.
#include "daemon/StatisticsFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "config/Config.h"
#include "foundation/Descriptor.h"

namespace emberd {

StatisticsFile connectsStatistics("connects");
StatisticsFile sessionsStatistics("sessions");
StatisticsFile discInfoStatistics("CDinfos");

namespace {

constexpr time_t kSecondsPerDay = 24 * 60 * 60;

}  // namespace

StatisticsFile::StatisticsFile(const char* name) : name_(name) {}

void StatisticsFile::append(const char* line) {
  std::lock_guard<std::mutex> lock(mutex_);
  appendLocked(line);
}

void StatisticsFile::appendLocked(const char* line) {
  // From the snapshot: a connection turned away while a reload runs records its line too.
  const std::shared_ptr<const Config> values = config.snapshot();
  if (values->logDir == nullptr) return;
  String path(&(emptyString + values->logDir + "/" + name_));
  Descriptor file(open(path.cString(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!file) return;
  // One write per line: lines of concurrent writers never interleave.
  size_t length = strlen(line);
  ssize_t written = write(file.get(), line, length);
  (void)written;  // a full disk loses the line, nothing more can be done about it here
}

std::string statisticsWord(const char* text) {
  std::string word = text;
  for (char& ch : word) {
    const unsigned char byte = static_cast<unsigned char>(ch);
    if (byte <= ' ' || byte == 127) ch = '_';
  }
  return word;
}

String durationText(time_t seconds) {
  time_t inDay = ((seconds % kSecondsPerDay) + kSecondsPerDay) % kSecondsPerDay;
  char text[16];
  snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(inDay / 3600),
           static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60));
  return String(text);
}

}  // namespace emberd
