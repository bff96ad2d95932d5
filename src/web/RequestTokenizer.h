// RequestTokenizer: the words, line ends and end of an HTTP request's bytes, with a deadline.
#pragma once

#include "foundation/String.h"
#include "foundation/StringBuffer.h"
#include "net/BufferedInputStream.h"

namespace emberd {

/// Splits the bytes of an HTTP request into words, line ends and the end of input. A word is
/// a run of bytes above 32 other than ":" and ","; those two are one-character words of their
/// own. Words are cut at 1024 bytes. Reading stops (as at the end of input) when the deadline
/// given at construction has passed, so a slow or silent client cannot hold its reader for
/// ever.
class RequestTokenizer {
 public:
  enum class Token { word, endOfLine, endOfInput };
  static constexpr int kMaxWord = 1024;

  /// `timeoutMillis` bounds the whole time spent waiting for input; 0 or less waits for ever.
  explicit RequestTokenizer(BufferedInputStream* in, int timeoutMillis = 0);

  Token nextToken();
  /// Takes the rest of the current line, its line end included (CR LF, LF or CR). Returns
  /// true when the line ended in a CR that nothing follows yet: a line feed that comes next
  /// still belongs to this line.
  bool skipRestOfLine();
  /// The text of the last word as a new (non-temporary) String.
  String text() const;
  bool textEquals(const char* expected) const { return token.equals(expected); }

 private:
  int readByte();
  int peekByte();

  BufferedInputStream* in;
  StringBuffer token;
  long long deadlineMillis;
};

}  // namespace emberd
