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
void Log::replaceOutput(FILE* fresh) {
  FILE* old = output_.exchange(fresh);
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
  if (repeatCount_ == 0) return;
  pending_.append("repeated ").append(std::to_string(repeatCount_)).append(" times\n");
  repeatCount_ = 0;
}

void Log::queuePrefix(const char* levelMark) {
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%s T%05d L%s", clockNow(), threadId(), levelMark);
  pending_.append(prefix);
}

// A signal handler may neither wait for the mutex (the interrupted thread may hold it) nor
// allocate, so the line goes out only when nobody is writing at this moment and the stream
// is free; otherwise it is dropped. With the mutex taken no other thread is inside the stream,
// so the repeat count of the line before can go out first. The last line is forgotten rather
// than replaced (that could allocate): a count after this line must not attach to the line
// before it.
void Log::printFromSignal(int level, const char* text) {
  if (!enabled(level) || !output_) return;
  std::unique_lock<AdaptiveMutex> guard(mutex_, std::defer_lock);
  if (!lockForSignal(guard)) return;
  FILE* output = output_;
  if (!output) return;
  if (repeatCount_ != 0) std::fprintf(output, "repeated %d times\n", repeatCount_);
  repeatCount_ = 0;
  forgetLastLine();
  char levelMark[12];
  std::snprintf(levelMark, sizeof levelMark, "%d", level);
  std::fprintf(output, "%s T%05d L%s %s\n", clockNow(), threadId(), levelMark, text);
  std::fflush(output);
}

// The handler that ends the daemon writes its line and leaves at once, so lines another
// thread is writing just then are waited for a moment (they would be lost with the process);
// a handler that interrupted the writer itself cannot wait for it.
bool Log::lockForSignal(std::unique_lock<AdaptiveMutex>& guard) {
  constexpr int kAttempts = 2000;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!guard.try_lock()) return false;
    if (!writing_) return true;
    if (pthread_equal(writer_, pthread_self())) return false;
    guard.unlock();
    sched_yield();
  }
  return false;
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
  writing_ = true;
  writer_ = pthread_self();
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
