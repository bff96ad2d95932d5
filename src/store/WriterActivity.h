// WriterActivity: whether the disc writers need the spool disk now, so that the store pauses its
// disk-heavy work.
#pragma once

namespace emberd {

/// Whether the disc writers need the spool disk's bandwidth right now. A writer that is
/// writing with its buffer below full would run dry if uploads and deletions competed for the
/// disk, so the Store pauses such work while this says so. The writers' state belongs to the
/// writing subsystem; the daemon implements this over it and hands it to the Store.
class WriterActivity {
 public:
  virtual ~WriterActivity() = default;

  /// True while some configured writer is writing with its buffer less than full. Called
  /// from any connection thread, also under the Store's lock.
  virtual bool aWriterNeedsTheDisk() = 0;
};

}  // namespace emberd
