// Log: formatting entries, the queue of lines with its one writer, repeat counting, the reopen and
// the lines written from signal handlers.
#include "foundation/Log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/FilePath.h"

namespace emberd {

namespace {

// The id is asked for once per thread, not with every line (under the log's mutex); a child
// made by fork() is a thread of its own and asks again.
thread_local int knownThreadId = 0;

void forgetThreadId() { knownThreadId = 0; }

const int forgottenAtFork = pthread_atfork(nullptr, nullptr, forgetThreadId);

int threadId() {
  if (knownThreadId == 0) knownThreadId = static_cast<int>(syscall(SYS_gettid));
  return knownThreadId;
}

// Line feeds inside a text would split one entry over several lines of the file.
void appendOneLine(std::string& line, const char* text, int length) {
  const char* end = text + length;
  while (text < end) {
    const char* feed = static_cast<const char*>(std::memchr(text, '\n', end - text));
    if (!feed) feed = end;
    line.append(text, static_cast<size_t>(feed - text));
    if (feed < end) line += "<br>";
    text = feed + 1;
  }
}

// A signal handler's entry, built on the stack with nothing a handler may not call; what does
// not fit is cut, but the line always ends.
class SignalEntry {
 public:
  SignalEntry& append(const char* text) {
    while (*text != '\0' && length_ < sizeof text_) text_[length_++] = *text++;
    return *this;
  }
  /// `value` in decimal, with leading zeros up to `minDigits`.
  SignalEntry& appendNumber(long value, int minDigits) {
    char digits[24];
    int count = 0;
    unsigned long rest = value < 0 ? 0ul - static_cast<unsigned long>(value) : value;
    do {
      digits[count++] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0);
    while (count < minDigits && count < 20) digits[count++] = '0';
    if (value < 0) digits[count++] = '-';
    while (count > 0 && length_ < sizeof text_) text_[length_++] = digits[--count];
    return *this;
  }
  void endLine() {
    if (length_ == sizeof text_) --length_;
    text_[length_++] = '\n';
  }
  void writeTo(int fd) const {
    size_t done = 0;
    while (done < length_) {
      ssize_t wrote = ::write(fd, text_ + done, length_ - done);
      if (wrote > 0) {
        done += static_cast<size_t>(wrote);
      } else if (wrote == 0 || errno != EINTR) {
        return;  // a full disk: the line is lost, as the queue's would be
      }
    }
  }

 private:
  char text_[512];
  size_t length_ = 0;
};

FILE* openForAppending(const char* path) {
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "a");
  if (!file) ::close(fd);
  return file;
}

}  // namespace

Log::Log() = default;

void Log::setDebugTopics(const char* topics) {
  std::lock_guard<std::mutex> guard(settingsMutex_);
  debugTopics_ = topics ? topics : "";
  hasDebugTopics_ = !debugTopics_.empty();
}

void Log::setDirectory(const char* directory) {
  std::lock_guard<std::mutex> guard(settingsMutex_);
  directory_ = directory ? directory : "";
}

std::string Log::logFilePath() const {
  std::string path;
  {
    std::lock_guard<std::mutex> guard(settingsMutex_);
    path = directory_ + "/log";
  }
  return FilePath(path.c_str()).cString();
}

// The path is built before the mutex is taken: building it makes Strings, and the count
// report of their buffers is itself a log line.
void Log::open(bool toStdout) {
  std::string path = logFilePath();
  std::unique_lock<AdaptiveMutex> guard(mutex_);
  waitForNoWriter(guard);
  FILE* output = toStdout ? stdout : openForAppending(path.c_str());
  reopenable_ = !toStdout && output != nullptr;
  clockSecond_ = -1;  // the time of day afresh, and with it the offset for signal handlers
  clockNow();
  replaceOutput(output);
}

// The new file is opened before the old one is closed, so that a line written meanwhile is
// never dropped for want of an output. A reopen that failed leaves no output; the next reopen
// tries the file again. Every line logged before the reopen goes to the old file.
void Log::reopen() {
  std::string path = logFilePath();
  std::unique_lock<AdaptiveMutex> guard(mutex_);
  if (!reopenable_) return;
  waitForNoWriter(guard);
  replaceOutput(openForAppending(path.c_str()));
}

// The output goes from the old stream to the new one directly: writers test it without the
// mutex, and a null in between would make them drop their line as if there were no log.
// A signal handler may be writing to the old descriptor: it is closed only once none is.
void Log::replaceOutput(FILE* fresh) {
  outputFd_ = fresh ? fileno(fresh) : -1;
  FILE* old = output_.exchange(fresh);
  while (signalWriters_ > 0) sched_yield();
  if (old && old != stdout) std::fclose(old);
}

void Log::waitForNoWriter(std::unique_lock<AdaptiveMutex>& guard) {
  ++sleepers_;
  written_.wait(guard, [this] { return !writing_; });
  --sleepers_;
}

bool Log::enabled(int level) const { return level <= level_; }

bool Log::debugEnabled(const char* topic) const {
  if (level_ > 8) return true;
  if (!hasDebugTopics_) return false;
  std::lock_guard<std::mutex> guard(settingsMutex_);
  return debugTopics_.find(topic) != std::string::npos;
}

namespace {
void release(String* text) {
  if (text->isTemporary()) {
    String::free(text);
  } else {
    delete text;
  }
}

void releaseIfTemporary(String& text) {
  if (text.isTemporary()) String::free(&text);
}
}  // namespace

void Log::write(int level, String* text) {
  if (enabled(level)) writeLine(level, text->buffer().data(), text->length());
  release(text);
}

void Log::write(int level, String& text) {
  if (enabled(level)) writeLine(level, text.buffer().data(), text.length());
  releaseIfTemporary(text);
}

void Log::print(int level, const char* text) {
  if (!enabled(level)) return;
  writeLine(level, text, static_cast<int>(std::strlen(text)));
}

void Log::printUnawaited(int level, const std::string& text) {
  if (!enabled(level)) return;
  writeLine(level, text.data(), static_cast<int>(text.size()), Commit::kUnawaited);
}

void Log::vprint(int level, const char* format, va_list arguments) {
  if (!enabled(level)) return;
  char text[kMaxFormatted + 1];
  std::vsnprintf(text, sizeof text, format, arguments);
  print(level, text);
}

void Log::printf(int level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vprint(level, format, arguments);
  va_end(arguments);
}

void Log::printf3(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vprint(3, format, arguments);
  va_end(arguments);
}

void Log::printf4(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vprint(4, format, arguments);
  va_end(arguments);
}

void Log::debug(const char* topic, const char* format, ...) {
  if (!debugEnabled(topic)) return;
  char text[kMaxFormatted + 1];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  writeDebugLine(text);
}

void Log::debug(const char* topic, String* text) {
  bool temporary = text->isTemporary();
  debug(topic, *text);
  if (!temporary) delete text;
}

void Log::debug(const char* topic, String& text) {
  if (debugEnabled(topic)) {
    std::string line = std::string(topic) + " " + text.cString();
    writeLine(9, line.c_str(), static_cast<int>(line.size()));
  }
  releaseIfTemporary(text);
}

void Log::queueRepeatCount() {
  const int repeats = repeatCount_.exchange(0);
  if (repeats == 0) return;
  pending_.append("repeated ").append(std::to_string(repeats)).append(" times\n");
}

void Log::queuePrefix(const char* levelMark) {
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%s T%05d L%s", clockNow(), threadId(), levelMark);
  pending_.append(prefix);
}

// A signal handler may neither take the mutex (the interrupted thread may hold it), nor
// allocate, nor use a stream, so its entry is formatted on the stack and goes out with one
// write of its own beside the queue's writes. The repeat count of the line before is taken
// from under the counting threads and goes first. The last line is forgotten by the next
// normal line rather than here (that needs the mutex): a count after this line must not attach
// to the line before it. A handler that ends the process waits a moment for the lines another
// thread is writing just then, which would be lost with it.
void Log::printFromSignal(int level, const char* text) {
  if (!enabled(level) || !output_) return;
  const int savedErrno = errno;  // the interrupted code may be about to look at it
  waitForWriterFromSignal();
  SignalEntry entry;
  const int repeats = repeatCount_.exchange(0);
  if (repeats != 0) entry.append("repeated ").appendNumber(repeats, 1).append(" times\n");
  char clock[kClockLength + 1];
  signalClock(clock);
  entry.append(clock).append(" T").appendNumber(threadId(), 5).append(" L");
  entry.appendNumber(level, 1).append(" ").append(text).endLine();
  ++signalWriters_;
  const int fd = outputFd_;
  if (fd >= 0) entry.writeTo(fd);
  --signalWriters_;
  signalLineWritten_ = true;
  errno = savedErrno;
}

// A handler that interrupted the writer itself cannot wait for it.
void Log::waitForWriterFromSignal() const {
  constexpr int kAttempts = 2000;
  for (int attempt = 0; attempt < kAttempts && writing_; ++attempt) {
    if (pthread_equal(writer_, pthread_self())) return;
    sched_yield();
  }
}

// The offset is the one of the last clock formatted, so a line right after a change of
// daylight saving time may show the time of the old offset.
void Log::signalClock(char* text) const {
  // time(), as for every other line (it may read a coarser clock than CLOCK_REALTIME, which a
  // second's turn would show as a handler's line ahead of the next ordinary one); it is
  // async-signal-safe.
  const time_t now = time(nullptr);
  constexpr long kDay = 24 * 60 * 60;
  long second = static_cast<long>((now + utcOffset_) % kDay);
  if (second < 0) second += kDay;
  const long fields[] = {second / 3600, second / 60 % 60, second % 60};
  for (long field : fields) {
    *text++ = static_cast<char>('0' + field / 10);
    *text++ = static_cast<char>('0' + field % 10);
  }
  *text = '\0';
}

void Log::reopenIfRequested() {
  if (!reopenRequested_.exchange(false)) return;
  const char* announcement = reopenAnnouncement_;
  if (announcement) print(1, announcement);
  reopen();
}

// The entry is formatted before the mutex is taken, all but its clock time: under the mutex
// only the repeat check, the time (taken there, so that the times in the file keep its order)
// and the entry's queueing.
void Log::writeLine(int level, const char* text, int length, Commit how) {
  reopenIfRequested();
  if (!output_) return;  // also true before this object is built: static storage starts zeroed
  size_t bodyAt = 0;
  std::string entry = formatEntry(level, text, length, bodyAt);
  const std::string_view body(entry.data() + bodyAt, entry.size() - bodyAt - 1);
  // The entry that goes out of scope after the guard is the one replaced, so it is freed
  // outside the mutex.
  std::unique_lock<AdaptiveMutex> guard(mutex_);
  if (!output_) return;
  if (signalLineWritten_.exchange(false)) forgetLastLine();
  if (lastBody() == body) {
    ++repeatCount_;
    return;
  }
  queueRepeatCount();
  std::memcpy(entry.data(), clockNow(), kClockLength);
  // A text with a zero byte goes out up to it (as a C string would), but counts in full.
  const char* zero = static_cast<const char*>(std::memchr(body.data(), '\0', body.size()));
  if (zero) {
    pending_.append(entry.data(), static_cast<size_t>(zero - entry.data())).append("\n");
  } else {
    pending_.append(entry);
  }
  lastBodyAt_ = bodyAt;
  lastBodyLength_ = body.size();
  lastLine_.swap(entry);
  commit(guard, how);
}

// Group commit: the first thread to queue an entry while nobody writes becomes the writer
// and writes what is queued, in queue order, outside the mutex, until nothing is left; the
// others queue theirs meanwhile and (unless unawaited) wait until it is in the file. So many
// threads logging at once make one write together instead of one each in turn. Nothing is
// queued while nobody writes.
void Log::commit(std::unique_lock<AdaptiveMutex>& guard, Commit how) {
  const uint64_t mine = ++queuedEntries_;
  if (writing_) {
    if (how == Commit::kAwaited) waitUntilWritten(guard, mine);
    return;
  }
  writer_ = pthread_self();  // before writing_: a signal handler reads them in the other order
  writing_ = true;
  std::string batch;
  while (!pending_.empty()) {
    batch.swap(pending_);
    const uint64_t upTo = queuedEntries_;
    FILE* output = output_;  // only a reopen changes it, and that waits for the writer
    guard.unlock();
    writeOut(output, batch);
    batch.clear();
    guard.lock();
    writtenEntries_.store(upTo, std::memory_order_release);
    if (sleepers_ > 0) written_.notify_all();
  }
  writing_ = false;
  if (sleepers_ > 0) written_.notify_all();
}

// A write takes a few microseconds: the wait spins that long without the mutex before it
// sleeps, as a sleep and a wake-up of every waiting thread would cost more than the write.
void Log::waitUntilWritten(std::unique_lock<AdaptiveMutex>& guard, uint64_t entry) {
  constexpr auto kSpinTime = std::chrono::microseconds(100);
  constexpr int kSpinsPerClockLook = 32;
  guard.unlock();
  const auto spinEnd = std::chrono::steady_clock::now() + kSpinTime;
  do {
    for (int spin = 0; spin < kSpinsPerClockLook; ++spin) {
      if (writtenEntries_.load(std::memory_order_acquire) >= entry) return;
      __builtin_ia32_pause();
    }
  } while (std::chrono::steady_clock::now() < spinEnd);
  guard.lock();
  ++sleepers_;
  written_.wait(guard, [this, entry] { return writtenEntries_ >= entry; });
  --sleepers_;
}

void Log::writeOut(FILE* output, const std::string& batch) {
  if (!output) return;
  std::fflush(output);  // anything written to the stream directly goes first
  const int fd = fileno(output);
  size_t done = 0;
  while (done < batch.size()) {
    ssize_t wrote = ::write(fd, batch.data() + done, batch.size() - done);
    if (wrote > 0) {
      done += static_cast<size_t>(wrote);
    } else if (wrote < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // a full disk: the log loses the lines, as a stream would
    }
  }
}

// A place-holder clock, then " T<thread> L<level> <text>\n". The head is formatted once per
// thread and level (a child made by fork() has an id of its own, so the id is part of the key).
std::string Log::formatEntry(int level, const char* text, int length, size_t& bodyAt) {
  struct Head {
    int thread = 0;
    int level = -1;
    char text[48] = {};
    int length = 0;
  };
  thread_local Head head;
  if (head.thread != threadId() || head.level != level) {
    head.thread = threadId();
    head.level = level;
    head.length = std::snprintf(head.text, sizeof head.text, "%0*d T%05d L%d ", kClockLength, 0,
                                head.thread, level);
  }
  std::string entry;
  entry.reserve(static_cast<size_t>(head.length + length) + 16);
  entry.append(head.text, static_cast<size_t>(head.length));
  bodyAt = entry.size();
  appendOneLine(entry, text, length);
  entry += '\n';
  return entry;
}

std::string_view Log::lastBody() const {
  return std::string_view(lastLine_.data() + lastBodyAt_, lastBodyLength_);
}

void Log::forgetLastLine() {
  lastLine_.clear();
  lastBodyAt_ = 0;
  lastBodyLength_ = 0;
}

const char* Log::clockNow() {
  time_t now = time(nullptr);
  if (now != clockSecond_) {
    struct tm local;
    localtime_r(&now, &local);
    utcOffset_ = local.tm_gmtoff;
    std::snprintf(clockText_, sizeof clockText_, "%02d%02d%02d", local.tm_hour, local.tm_min,
                  local.tm_sec);
    clockSecond_ = now;
  }
  return clockText_;
}

void Log::writeDebugLine(const char* text) {
  reopenIfRequested();
  if (!output_) return;
  std::unique_lock<AdaptiveMutex> guard(mutex_);
  if (!output_) return;
  queuePrefix("*");
  pending_.append(" ").append(text).append("\n");
  commit(guard, Commit::kAwaited);
}

}  // namespace emberd
