// StringBuffer: growth, insertion, removal and the checked access to characters.
#include "foundation/StringBuffer.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <string>

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/String.h"

namespace emberd {

namespace {
constexpr int kGrowth = 16;
}

constinit ShardedCounter StringBuffer::created_;
alignas(64) std::atomic<long> StringBuffer::alive_{0};
std::atomic<long> StringBuffer::reportThreshold_{100};

// One cell more than the capacity holds a NUL after the text, so that the characters can be
// handed out as a C string without a copy (and without a cache that readers would race on).
StringBuffer::StringBuffer(int capacity)
    : cells_(new char[(capacity > 0 ? capacity : 0) + 1]), capacity_(capacity > 0 ? capacity : 0) {
  cells_[0] = '\0';
  countConstruction();
}

StringBuffer::StringBuffer(const char* text) : StringBuffer(static_cast<int>(std::strlen(text))) {
  std::memcpy(cells_.get(), text, capacity_);
  length_ = capacity_;
  cells_[length_] = '\0';
}

StringBuffer::StringBuffer(const StringBuffer& other) : StringBuffer(other.capacity_) {
  std::memcpy(cells_.get(), other.cells_.get(), other.length_ + 1);
  length_ = other.length_;
}

// Sized to the text, not to the String's own buffer.
StringBuffer::StringBuffer(const String& text) : StringBuffer(text.length()) {
  std::memcpy(cells_.get(), text.cString(), text.length() + 1);
  length_ = text.length();
}

StringBuffer::StringBuffer(String* text, bool consume) : StringBuffer(*text) {
  if (consume) delete text;
}

StringBuffer::StringBuffer(StringBuffer* donor) : StringBuffer(0) { take(donor); }

StringBuffer::~StringBuffer() { --alive_; }

long StringBuffer::created() { return created_.sum(); }

void StringBuffer::countConstruction() {
  created_.add(1);
  long now = ++alive_;
  long threshold = reportThreshold_.load();
  if (now > threshold && reportThreshold_.compare_exchange_strong(threshold, threshold + 10)) {
    log.write(1, emptyString + "StringBuffer: no = " + created() + " existing = " + now);
  }
}

char StringBuffer::charAt(int index) const {
  if (index < 0 || index >= length_) {
    throw new Exception("StringBuffer::charAt: index = %d, len = %d", index, length_);
  }
  return cells_[index];
}

void StringBuffer::setCharAt(int index, char ch) {
  if (index < 0 || index >= length_) {
    throw new Exception("StringBuffer::setCharAt: index = %d, len = %d", index, length_);
  }
  cells_[index] = ch;
}

StringBuffer* StringBuffer::substring(int begin, int end) const {
  if (begin < 0 || begin > end || end > length_) {
    throw new Exception("StringBuffer::substring: beginIndex = %d, endIndex = %d, len = %d", begin,
                        end, length_);
  }
  auto* part = new StringBuffer(end - begin);
  std::memcpy(part->cells_.get(), cells_.get() + begin, end - begin);
  part->length_ = end - begin;
  part->cells_[part->length_] = '\0';
  return part;
}

// Grows in whole steps of 16 cells, and by at least half the capacity: a text built by many
// appends (a page, a table, a message) is then copied a few times instead of once for every
// 16 characters.
void StringBuffer::ensureRoom(int extra) {
  if (length_ + extra <= capacity_) return;
  int capacity = capacity_ + capacity_ / 2;
  if (capacity < length_ + extra) capacity = length_ + extra;
  capacity = (capacity + kGrowth - 1) / kGrowth * kGrowth;
  std::unique_ptr<char[]> cells(new char[capacity + 1]);
  std::memcpy(cells.get(), cells_.get(), length_ + 1);
  cells_ = std::move(cells);
  capacity_ = capacity;
}

void StringBuffer::insert(int index, const char* text, int offset, int count) {
  if (count <= 0) return;
  const char* source = text + offset;
  if (source < cells_.get() + capacity_ + 1 && cells_.get() < source + count) {
    // The text lies in this buffer (a String appended to itself): growing or shifting the
    // cells would change it under the copy, so it is copied out first.
    std::string copy(source, count);
    insert(index, copy.data(), 0, count);
    return;
  }
  ensureRoom(count);
  char* cells = cells_.get();
  std::memmove(cells + index + count, cells + index, length_ - index + 1);
  std::memcpy(cells + index, source, count);
  length_ += count;
}

void StringBuffer::insert(int index, char ch) { insert(index, &ch, 0, 1); }

// A text read or built a character at a time (a request's words) grows by one at its end.
void StringBuffer::append(char ch) {
  if (length_ >= capacity_) {
    insert(length_, ch);
    return;
  }
  cells_[length_++] = ch;
  cells_[length_] = '\0';
}

void StringBuffer::insert(int index, const char* text) {
  insert(index, text, 0, static_cast<int>(std::strlen(text)));
}

// The digits as "%lld" writes them, without the formatting machinery: numbers are appended to
// texts all the time (tables, replies, log lines).
void StringBuffer::insert(int index, long long number) {
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  insert(index, digits, 0, static_cast<int>(end - digits));
}

void StringBuffer::remove(int start, int end) {
  if (end > length_) {
    length_ = start;
    cells_[length_] = '\0';
    return;
  }
  std::memmove(cells_.get() + start, cells_.get() + end, length_ - end + 1);
  length_ -= end - start;
}

void StringBuffer::take(StringBuffer* other) {
  swapContents(*other);
  delete other;
}

void StringBuffer::swapContents(StringBuffer& other) {
  std::swap(cells_, other.cells_);
  std::swap(length_, other.length_);
  std::swap(capacity_, other.capacity_);
}

bool StringBuffer::matchesAt(int index, const char* text, int textLength) const {
  return textLength == 0 || std::memcmp(cells_.get() + index, text, textLength) == 0;
}

bool StringBuffer::equals(const char* text) const {
  int textLength = static_cast<int>(std::strlen(text));
  return textLength == length_ && matchesAt(0, text, textLength);
}

bool StringBuffer::equalsIgnoreCase(const char* text) const {
  if (static_cast<int>(std::strlen(text)) != length_) return false;
  for (int i = 0; i < length_; ++i) {
    if (std::tolower(static_cast<unsigned char>(cells_[i])) !=
        std::tolower(static_cast<unsigned char>(text[i]))) {
      return false;
    }
  }
  return true;
}

bool StringBuffer::startsWith(const char* text) const {
  int textLength = static_cast<int>(std::strlen(text));
  return textLength <= length_ && matchesAt(0, text, textLength);
}

bool StringBuffer::endsWith(const char* text) const {
  int textLength = static_cast<int>(std::strlen(text));
  return textLength <= length_ && matchesAt(length_ - textLength, text, textLength);
}

// memmem rather than a comparison at every index: pages are built by searching them for
// markers and tags again and again, and that search must stay cheap.
int StringBuffer::indexOf(const char* text, int from) const {
  const int start = from < 0 ? 0 : from;
  if (start > length_) return -1;
  const char* base = cells_.get();
  const void* found = memmem(base + start, length_ - start, text, std::strlen(text));
  return found != nullptr ? static_cast<int>(static_cast<const char*>(found) - base) : -1;
}

int StringBuffer::lastIndexOf(const char* text) const {
  int textLength = static_cast<int>(std::strlen(text));
  for (int i = length_ - textLength; i >= 0; --i) {
    if (matchesAt(i, text, textLength)) return i;
  }
  return -1;
}

}  // namespace emberd
