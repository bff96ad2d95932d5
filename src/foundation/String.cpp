// String: construction, the appending `+` chain with its temporaries, searches and comparisons.
#include "foundation/String.h"

#include <strings.h>

#include <cstring>

#include "foundation/Log.h"

namespace emberd {

namespace {
const char* orNull(const char* text) { return text ? text : "<null>"; }
}  // namespace

String::String() : buffer_(0) {}

String::String(const char* text) : buffer_(orNull(text)) {}

String::String(const String& other) : Object(), buffer_(other.buffer_) {}

String::String(const StringBuffer& buffer) : buffer_(buffer) {}

String::String(StringBuffer* buffer) : buffer_(buffer) {}

String::String(String* consumed) : buffer_(0) {
  buffer_.swapContents(consumed->buffer_);
  delete consumed;
}

String::~String() {
  if (marker_ != kLiveMarker) {
    log.print(1, "tried to free invalid String");
    return;
  }
  marker_ = 0;
}

String& String::operator=(const String& other) {
  log.debug("String", "%lx::operator=(%s)", reinterpret_cast<unsigned long>(this), other.cString());
  if (&other == this) return *this;
  // The copy is complete before the swap; take() then deletes the buffer that received the old
  // characters.
  buffer_.take(new StringBuffer(other.buffer_));
  log.debug("String", "duplicated String %lx", reinterpret_cast<unsigned long>(&other));
  return *this;
}

// The new String copies text before the old buffer goes, so text may point into this String.
void String::assign(const char* text) { swap(new String(text)); }

void String::swap(String* other) {
  buffer_.swapContents(other->buffer_);
  delete other;
}

String& String::concatenationTarget() {
  if (temporary_) return *this;
  // Copying the buffer leaves the left operand, such as emptyString, unchanged.
  auto* target = new String(buffer_);
  target->temporary_ = true;
  return *target;
}

String& String::operator+(const char* text) {
  String& target = concatenationTarget();
  target.buffer_.append(orNull(text));
  return target;
}

String& String::operator+(const String& other) {
  String& target = concatenationTarget();
  // Passing the length keeps embedded NULs, where the const char* overload would stop.
  target.buffer_.append(other.buffer_.data(), other.length());
  return target;
}

String& String::operator+(const String* other) {
  if (!other) return *this + static_cast<const char*>(nullptr);
  return *this + *other;
}

String& String::operator+(char ch) {
  String& target = concatenationTarget();
  target.buffer_.append(ch);
  return target;
}

void String::free(String* text) {
  if (!text) return;
  if (text->temporary_) {
    delete text;
    return;
  }
  log.write(1, emptyString + "String::free: non-tmp string:" + " <" + *text + ">");
}

bool String::equals(const String* other) const {
  // Lengths 3 and 4 fail before memcmp runs, so it never reads past the shorter text.
  return other && other->length() == length() &&
         (length() == 0 || std::memcmp(other->buffer_.data(), buffer_.data(), length()) == 0);
}

// strcasecmp stops at the first NUL, and text must not be null.
int String::compareIgnoreCase(const char* text) const { return strcasecmp(cString(), text); }

String* String::substring(int begin, int end) const {
  return new String(buffer_.substring(begin, end));
}

String* String::substring(int begin) const { return substring(begin, length()); }

bool String::isA(const char* className) const {
  return std::strcmp(className, "String") == 0 || std::strcmp(className, "Object") == 0;
}

String* String::toString() const { return new String(*this); }

}  // namespace emberd
