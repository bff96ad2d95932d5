// PeekedInput: bytes looked at on a connection without taking them, read as a stream.
#pragma once

#include <string>

#include "net/ByteStream.h"

namespace emberd {

/// Bytes looked at on a connection without taking them (a peek), read as a stream: a request
/// can be parsed from what has arrived, and the connection handed on untouched when it turns
/// out incomplete. Remembers whether a read found the bytes used up, the sign that the parse
/// needed more than had arrived.
class PeekedInput : public ByteStream {
 public:
  explicit PeekedInput(std::string bytes) : bytes_(std::move(bytes)) {}

  long read(void* buffer, int length) override;
  long write(const void* bytes, int length) override;
  long writeNow(const void* bytes, int length) override { return write(bytes, length); }
  bool pending() const override { return position_ < bytes_.size(); }
  int fd() const override { return -1; }

  /// Whether a read came to the end of the bytes.
  bool ranOut() const { return ranOut_; }
  /// How many of the bytes reads have taken.
  size_t taken() const { return position_; }

 private:
  std::string bytes_;
  size_t position_ = 0;
  bool ranOut_ = false;
};

}  // namespace emberd
