// PeekedInput: reading from the bytes a peek gave, noting when a read needed more.
#include "net/PeekedInput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace emberd {

long PeekedInput::read(void* buffer, int length) {
  const size_t left = bytes_.size() - position_;
  if (left == 0) {
    // Set by a read after the last byte: using up exactly all the bytes leaves it false.
    ranOut_ = true;
    return 0;
  }
  const size_t taken = length < 0 ? 0 : std::min(left, static_cast<size_t>(length));
  std::memcpy(buffer, bytes_.data() + position_, taken);
  position_ += taken;
  return static_cast<long>(taken);
}

long PeekedInput::write(const void*, int) {
  errno = EBADF;
  return -1;
}

}  // namespace emberd
