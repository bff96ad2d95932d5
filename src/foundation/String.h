// String: the program's text value, and the chain of `+` from `emptyString` that builds one
// temporary.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>

#include "foundation/Object.h"
#include "foundation/StringBuffer.h"

namespace emberd {

/// The program's text value. Messages are built by chaining `+` from the process-wide
/// `emptyString`: the first `+` makes one heap String marked temporary and every further `+`
/// appends to it in place, so a whole chain yields exactly one temporary. The function that
/// receives a temporary owns it and releases it with String::free (the log, the reply
/// functions and the Exception constructor do so).
class String : public Object {
 public:
  String();
  String(const char* text);  // NOLINT: implicit on purpose, texts convert freely
  String(const String& other);
  explicit String(const StringBuffer& buffer);
  /// Adopts a heap buffer.
  explicit String(StringBuffer* buffer);
  /// Takes over the content of a temporary (or any heap) String and deletes it.
  explicit String(String* consumed);
  ~String() override;

  String& operator=(const String& other);
  /// Replaces the content by `text`.
  void assign(const char* text);
  /// Exchanges content with the heap String `other`, then deletes it.
  void swap(String* other);

  // Concatenation on emptyString or a temporary; see the class comment.
  String& operator+(const char* text);
  String& operator+(const String& other);
  String& operator+(const String* other);
  String& operator+(char ch);
  template <std::integral T>
  requires(!std::same_as<T, char> && !std::same_as<T, bool>) String& operator+(T number) {
    String& target = concatenationTarget();
    target.buffer_.append(static_cast<long long>(number));
    return target;
  }

  /// Releases a temporary; a non-temporary is left alone and the attempt logged.
  static void free(String* text);

  /// The text as a C string, valid until the String is changed or destroyed. Safe to call
  /// from several threads at once on a String nobody changes (the configuration's texts).
  const char* cString() const { return buffer_.data(); }
  int length() const { return buffer_.length(); }
  char charAt(int index) const { return buffer_.charAt(index); }
  bool isTemporary() const { return temporary_; }

  bool equals(const char* text) const { return buffer_.equals(text); }
  bool equals(const String* other) const;
  bool equalsIgnoreCase(const char* text) const { return buffer_.equalsIgnoreCase(text); }
  int compareIgnoreCase(const char* text) const;
  bool startsWith(const char* text) const { return buffer_.startsWith(text); }
  bool endsWith(const char* text) const { return buffer_.endsWith(text); }
  int indexOf(const char* text, int from = 0) const { return buffer_.indexOf(text, from); }
  int lastIndexOf(const char* text) const { return buffer_.lastIndexOf(text); }

  /// New heap Strings (not temporary) holding begin .. end-1, or begin to the end.
  String* substring(int begin, int end) const;
  String* substring(int begin) const;

  bool isA(const char* className) const override;
  String* toString() const override;

  const StringBuffer& buffer() const { return buffer_; }

 private:
  static constexpr std::uint32_t kLiveMarker = 0x53747221;

  /// The String an operand is appended to: this one when it is a temporary, else a new one.
  String& concatenationTarget();

  StringBuffer buffer_;
  bool temporary_ = false;
  std::uint32_t marker_ = kLiveMarker;
};

/// The process-wide empty String from which every message is built; never changed.
extern String& emptyString;

}  // namespace emberd
