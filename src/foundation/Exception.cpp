#include "foundation/Exception.h"

#include <cstdarg>
#include <cstdio>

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

}  // namespace emberd
