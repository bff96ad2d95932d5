#include "foundation/Log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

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
std::string oneLine(const char* text, int length) {
  std::string line;
  line.reserve(length);
  for (int i = 0; i < length; ++i) {
    if (text[i] == '\n') {
      line += "<br>";
    } else {
      line += text[i];
    }
  }
  return line;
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
  std::lock_guard<std::mutex> guard(mutex_);
  FILE* output = toStdout ? stdout : openForAppending(path.c_str());
  reopenable_ = !toStdout && output != nullptr;
  replaceOutput(output);
}

// The new file is opened before the old one is closed, so that a line written meanwhile is
// never dropped for want of an output. A reopen that failed leaves no output; the next reopen
// tries the file again.
void Log::reopen() {
  std::string path = logFilePath();
  std::lock_guard<std::mutex> guard(mutex_);
  if (!reopenable_) return;
  replaceOutput(openForAppending(path.c_str()));
}

// The output goes from the old stream to the new one directly: writers test it without the
// mutex, and a null in between would make them drop their line as if there were no log.
void Log::replaceOutput(FILE* fresh) {
  FILE* old = output_.exchange(fresh);
  if (old && old != stdout) std::fclose(old);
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

void Log::writePrefix(FILE* output, const char* levelMark) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  std::fprintf(output, "%02d%02d%02d T%05d L%s", local.tm_hour, local.tm_min, local.tm_sec,
               threadId(), levelMark);
}

void Log::flushRepeatCount(FILE* output) {
  if (repeatCount_ == 0) return;
  std::fprintf(output, "repeated %d times\n", repeatCount_);
  repeatCount_ = 0;
}

// With the mutex taken no other thread is inside the stream, so the repeat count of the line
// before can go out first. The last line is forgotten rather than replaced (that could
// allocate): a count after this line must not attach to the line before it.
void Log::printFromSignal(int level, const char* text) {
  if (!enabled(level) || !output_) return;
  std::unique_lock<std::mutex> guard(mutex_, std::try_to_lock);
  if (!guard.owns_lock()) return;
  FILE* output = output_;
  if (!output) return;
  flushRepeatCount(output);
  lastLine_.clear();
  char levelMark[12];
  std::snprintf(levelMark, sizeof levelMark, "%d", level);
  writePrefix(output, levelMark);
  std::fprintf(output, " %s\n", text);
  std::fflush(output);
}

void Log::reopenIfRequested() {
  if (!reopenRequested_.exchange(false)) return;
  const char* announcement = reopenAnnouncement_;
  if (announcement) print(1, announcement);
  reopen();
}

void Log::writeLine(int level, const char* text, int length) {
  reopenIfRequested();
  if (!output_) return;  // also true before this object is built: static storage starts zeroed
  std::string line = oneLine(text, length);
  std::string levelMark = std::to_string(level);
  // Flushed under the mutex: a reopen in another thread may close the stream as soon as the
  // mutex is free.
  std::lock_guard<std::mutex> guard(mutex_);
  FILE* output = output_;
  if (!output) return;
  if (lastLine_ == line) {
    ++repeatCount_;
  } else {
    flushRepeatCount(output);
    writePrefix(output, levelMark.c_str());
    std::fprintf(output, " %s\n", line.c_str());
    lastLine_ = std::move(line);
  }
  std::fflush(output);
}

void Log::writeDebugLine(const char* text) {
  reopenIfRequested();
  if (!output_) return;
  std::lock_guard<std::mutex> guard(mutex_);
  FILE* output = output_;
  if (!output) return;
  writePrefix(output, "*");
  std::fprintf(output, " %s\n", text);
  std::fflush(output);
}

}  // namespace emberd
