// A wait for a descriptor to become ready, with a time limit that signals do not stretch.
#pragma once

namespace emberd {

/// Waits up to `milliseconds` for one of `events` (poll flags) on `fd`, continuing after a
/// signal with the time that is left. Returns > 0 when ready (hang-up and error count as
/// ready), 0 when the time ran out, < 0 with errno set when the wait itself failed.
/// poll rather than select, so descriptors above FD_SETSIZE are safe.
int waitForDescriptor(int fd, short events, int milliseconds);

}  // namespace emberd
