// Exception: formatting its message (cut to its room), and logging whatever a catch-all handler
// caught.
#include "foundation/Exception.h"

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>

#include "foundation/Log.h"

namespace emberd {

namespace {
String expand(const char* format, va_list arguments) {
  char text[Exception::kMaxText + 1];
  std::vsnprintf(text, sizeof text, format, arguments);
  return String(text);
}
}  // namespace

Exception::Exception(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  message = expand(format, arguments);
  va_end(arguments);
}

Exception::Exception(ErrorKind failureKind, const char* format, ...) : kind(failureKind) {
  va_list arguments;
  va_start(arguments, format);
  message = expand(format, arguments);
  va_end(arguments);
}

Exception::Exception(String* text) : message(*text) {
  if (text->isTemporary()) String::free(text);
}

Exception* Exception::setHint(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  hint = expand(format, arguments);
  va_end(arguments);
  return this;
}

// The formatted lines use a buffer on the stack: after a std::bad_alloc the heap may still be
// short. Only the line itself (and an Exception's message, which is a String) needs the heap.
void Exception::logCurrent(const char* prefix) noexcept {
  try {
    try {
      throw;
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      log.write(1, emptyString + prefix + owned->message);
    } catch (const std::bad_alloc&) {
      log.printf(1, "%sout of memory", prefix);
    } catch (const std::exception& e) {
      log.printf(1, "%s%s", prefix, e.what());
    } catch (...) {
      log.printf(1, "%sunknown exception", prefix);
    }
  } catch (...) {
    // Not even the log line could be written; the caller goes on all the same.
  }
}

}  // namespace emberd
