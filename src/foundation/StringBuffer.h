// StringBuffer: the growable, bounds-checked character storage behind String.
#pragma once

#include <atomic>
#include <memory>

#include "foundation/ShardedCounter.h"

namespace emberd {

class String;

/// A growable sequence of 8-bit characters with checked indexing; the storage behind String.
/// Out-of-range indices throw Exception* with the index, the bounds and the length.
class StringBuffer {
 public:
  explicit StringBuffer(int capacity = 0);
  explicit StringBuffer(const char* text);
  StringBuffer(const StringBuffer& other);
  explicit StringBuffer(const String& text);
  /// Copies `text`; when `consume` is set the String is destroyed and deleted afterwards.
  StringBuffer(String* text, bool consume);
  /// Takes over the characters of a heap buffer and deletes the donor.
  explicit StringBuffer(StringBuffer* donor);
  ~StringBuffer();
  StringBuffer& operator=(const StringBuffer&) = delete;

  int length() const { return length_; }
  int capacity() const { return capacity_; }
  /// The characters in use, followed by a NUL.
  const char* data() const { return cells_.get(); }

  char charAt(int index) const;
  void setCharAt(int index, char ch);
  /// A new heap buffer holding characters begin .. end-1; the caller owns it.
  StringBuffer* substring(int begin, int end) const;

  void insert(int index, char ch);
  void insert(int index, const char* text);
  void insert(int index, const char* text, int offset, int count);
  void insert(int index, long long number);
  void append(char ch);
  void append(const char* text) { insert(length_, text); }
  void append(const char* text, int count) { insert(length_, text, 0, count); }
  void append(long long number) { insert(length_, number); }

  /// Removes characters start .. end-1; an end beyond the length cuts the buffer at start.
  void remove(int start, int end);
  /// Exchanges storage with `other`, then deletes `other`.
  void take(StringBuffer* other);
  /// Exchanges storage with `other`; both stay alive.
  void swapContents(StringBuffer& other);

  bool equals(const char* text) const;
  bool equalsIgnoreCase(const char* text) const;
  bool startsWith(const char* text) const;
  bool endsWith(const char* text) const;
  /// First index >= from where `text` lies wholly inside the buffer, else -1.
  int indexOf(const char* text, int from = 0) const;
  int lastIndexOf(const char* text) const;

  /// Diagnostics: buffers ever built and buffers alive now.
  static long created();
  static long alive() { return alive_; }

 private:
  void countConstruction();
  void ensureRoom(int extra);
  bool matchesAt(int index, const char* text, int textLength) const;

  std::unique_ptr<char[]> cells_;
  int length_ = 0;
  int capacity_ = 0;

  // Every construction counts in both. The total built is only read for the report and the
  // pages, so each thread counts it in a slot of its own; the live count, which every
  // construction compares with the report threshold, stays one counter on a line of its own.
  static ShardedCounter created_;
  alignas(64) static std::atomic<long> alive_;
  static std::atomic<long> reportThreshold_;
};

}  // namespace emberd
