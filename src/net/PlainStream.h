// PlainStream: a connection read and written straight on its descriptor.
#pragma once

#include "net/ByteStream.h"

namespace emberd {

/// A connection read and written straight on its descriptor, which it does not own. Each call
/// is exactly the one system call the connection code made before streams existed.
class PlainStream : public ByteStream {
 public:
  explicit PlainStream(int fd) : fd_(fd) {}

  long read(void* buffer, int length) override;
  long write(const void* bytes, int length) override;
  long writeNow(const void* bytes, int length) override;
  bool pending() const override { return false; }
  int fd() const override { return fd_; }

 private:
  int fd_;
};

}  // namespace emberd
