// RequestTokenizer: reading bytes until the deadline and cutting them into words.
#include "web/RequestTokenizer.h"

#include <chrono>

namespace emberd {

namespace {
constexpr int kLineFeed = 10;
constexpr int kCarriageReturn = 13;

long long nowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool endsWord(int byte) { return byte <= 32 || byte == ':' || byte == ','; }
}  // namespace

RequestTokenizer::RequestTokenizer(BufferedInputStream* in, int timeoutMillis)
    : in(in), deadlineMillis(timeoutMillis > 0 ? nowMillis() + timeoutMillis : -1) {}

int RequestTokenizer::readByte() {
  // A byte in the buffer needs no wait, nor a look at the clock.
  if (deadlineMillis >= 0 && in->bufferedCount() == 0) {
    long long left = deadlineMillis - nowMillis();
    if (!in->available(left > 0 ? static_cast<int>(left) : 0)) return -1;
  }
  return in->read();
}

int RequestTokenizer::peekByte() {
  in->mark(1);
  int byte = readByte();
  in->reset();
  return byte;
}

RequestTokenizer::Token RequestTokenizer::nextToken() {
  token.remove(0, token.length());
  int byte;
  do {
    byte = readByte();
  } while (byte >= 0 && byte <= 32 && byte != kCarriageReturn && byte != kLineFeed);

  if (byte < 0) return Token::endOfInput;
  if (byte == kLineFeed) return Token::endOfLine;
  if (byte == kCarriageReturn) {
    // Takes CR LF as one line end; an LF left unread would come back as a second, empty line.
    if (peekByte() == kLineFeed) readByte();
    return Token::endOfLine;
  }
  token.append(static_cast<char>(byte));
  if (byte == ':' || byte == ',') return Token::word;
  // A run of 1500 bytes comes out as two words, of 1024 and 476 bytes.
  while (token.length() < kMaxWord) {
    byte = peekByte();
    if (byte < 0) return Token::endOfInput;
    if (endsWord(byte)) return Token::word;
    token.append(static_cast<char>(readByte()));
  }
  return Token::word;
}

// A CR that ends the bytes arrived so far is not held up for a line feed that may never come:
// the caller learns that one may follow.
bool RequestTokenizer::skipRestOfLine() {
  for (;;) {
    int byte = readByte();
    if (byte < 0 || byte == kLineFeed) return false;
    if (byte == kCarriageReturn) {
      if (!in->buffered()) return true;
      if (peekByte() == kLineFeed) readByte();
      return false;
    }
  }
}

String RequestTokenizer::text() const { return String(token); }

}  // namespace emberd
