// NeverDestroyed: static storage for a process-wide object that is never destroyed.
#pragma once

namespace emberd {

/// Static storage for a process-wide object that is built in order during static
/// initialisation and never destroyed: threads that still run while the process exits keep
/// a valid object. A reference bound to `value` is valid (zero-filled) from the start, as a
/// plain static object's storage would be.
template <typename T>
union NeverDestroyed {
  NeverDestroyed() : value() {}
  ~NeverDestroyed() {}
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;

  T value;
};

}  // namespace emberd
