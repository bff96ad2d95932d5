// The words of the failure kinds.
#include "foundation/ErrorKind.h"

namespace emberd {

const char* errorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kUnspecified: return "unspecified";
    case ErrorKind::kTimeout: return "timeout";
    case ErrorKind::kCancelled: return "cancelled";
    case ErrorKind::kNoMedium: return "no_medium";
    case ErrorKind::kWrongMedium: return "wrong_medium";
    case ErrorKind::kPerhapsDVD: return "perhaps_dvd";
    case ErrorKind::kMediumNotEmpty: return "medium_not_empty";
    case ErrorKind::kNoRoom: return "no_room";
    case ErrorKind::kNoSessionRoom: return "no_session_room";
    case ErrorKind::kMediumError: return "medium_error";
    case ErrorKind::kHardwareError: return "hardware_error";
    case ErrorKind::kDeviceUnavailable: return "device_unavailable";
    case ErrorKind::kEmptySession: return "empty_session";
    case ErrorKind::kToolFailed: return "tool_failed";
    case ErrorKind::kImageBuilderFailed: return "image_builder_failed";
    case ErrorKind::kDVDWriterFailed: return "dvd_writer_failed";
    case ErrorKind::kCopierFailed: return "copier_failed";
  }
  return "unspecified";
}

}  // namespace emberd
