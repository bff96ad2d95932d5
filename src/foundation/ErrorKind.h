// What kind of failure an Exception reports, for the code that acts on failures (a retry, a
// statistics record, a page's text) without reading their messages.
#pragma once

namespace emberd {

/// The kinds of failure the program tells apart. An Exception without a kind of its own is
/// kUnspecified; its message alone describes it.
enum class ErrorKind {
  kUnspecified,
  kTimeout,             // a tool or a peer said nothing for too long
  kCancelled,           // the client gave up waiting
  kNoMedium,            // no medium came into the writer in time
  kWrongMedium,         // the writer holds a medium of another kind than the job writes
  kPerhapsDVD,          // the CD writing tool found no CD maker: perhaps a DVD in a CD job
  kMediumNotEmpty,      // the job wants a blank medium
  kNoRoom,              // the data does not fit on the medium
  kNoSessionRoom,       // the medium has no room for a further session: written closed
  kMediumError,         // the drive or the medium reported an error, or the medium differs
  kHardwareError,       // the drive asks for the medium to be loaded again
  kDeviceUnavailable,   // a device could not be opened
  kEmptySession,        // the session holds nothing to write
  kToolFailed,          // an external tool failed
  kImageBuilderFailed,  // the image builder failed
  kDVDWriterFailed,     // the DVD writing tool failed
  kCopierFailed,        // the CD copying tool failed (the last kind)
};

/// The kind as one lower-case word with underscores ("dvd_writer_failed"), as documents for
/// programs show it; "unspecified" for kUnspecified.
const char* errorKindName(ErrorKind kind);

}  // namespace emberd
