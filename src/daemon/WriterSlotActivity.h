// WriterSlotActivity: the writers' need of the spool disk as their device slots show it, the
// daemon's WriterActivity.
#pragma once

#include "store/WriterActivity.h"

namespace emberd {

/// The writers' need of the disk as their device slots show it: a writer of the configured
/// ones (nWriters) that is in the state kWriting with a buffer level of at most 99 % needs it;
/// one with a full buffer does not hold the store back.
class WriterSlotActivity : public WriterActivity {
 public:
  bool aWriterNeedsTheDisk() override;
};

}  // namespace emberd
