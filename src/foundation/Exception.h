// Exception: the one error type of the program, thrown by pointer, with its message, hint and kind.
#pragma once

#include "foundation/ErrorKind.h"
#include "foundation/String.h"

namespace emberd {

/// The one error type of the program. It is allocated with `new` and thrown by pointer; the
/// handler that deals with it takes ownership at once (a std::unique_ptr at the catch) and
/// reports `message`. `hint` holds optional HTML advice that the status page shows. `kind`
/// tells the code that acts on a failure what failed; the message is for people only.
class Exception {
 public:
  static constexpr int kMaxText = 4095;

  /// printf-style message, cut to kMaxText characters. Pass outside text through "%s".
  explicit Exception(const char* format, ...) __attribute__((format(printf, 2, 3)));
  /// The same with a kind.
  Exception(ErrorKind failureKind, const char* format, ...) __attribute__((format(printf, 3, 4)));
  /// Copies the text; a temporary String is released.
  explicit Exception(String* text);
  explicit Exception(String& text) : Exception(&text) {}

  /// Sets the hint (printf-style, cut like the message) and returns this Exception.
  Exception* setHint(const char* format, ...) __attribute__((format(printf, 2, 3)));

  /// For the `catch (...)` at the boundary of a thread or a loop, where nothing may escape:
  /// logs the exception being handled at level 1 as `prefix` + its text and deletes it if it
  /// is an Exception. The text is an Exception's message, "out of memory" for
  /// std::bad_alloc, the what() of another std::exception, else "unknown exception". Never
  /// throws: when even the log line cannot be built, nothing is logged.
  static void logCurrent(const char* prefix) noexcept;

  /// Whether the failure is of `expected` kind.
  bool is(ErrorKind expected) const { return kind == expected; }

  String message;
  String hint;
  ErrorKind kind = ErrorKind::kUnspecified;
};

}  // namespace emberd
