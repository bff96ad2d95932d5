// ApiPath: the percent-encoded paths of the JSON API's URIs, decoded and checked.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emberd {

/// Reads the parts of an API URI. A path's segments are separated by "/" and each is
/// percent-decoded on its own, so that an encoded "%2F" can never make a separator.
class ApiPath {
 public:
  /// The percent-decoded text; nothing when an escape is broken or decodes to a NUL byte.
  static std::optional<std::string> decode(std::string_view encoded);
  /// The segments of `path` ("a/b" gives "a", "b"; a leading "/" starts none), still encoded.
  static std::vector<std::string_view> segments(std::string_view path);
  /// A file's path inside a session from its encoded form: the decoded segments joined by "/".
  /// Nothing for an empty path, an empty, "." or ".." segment, a segment that decodes to a
  /// text with "/" or a NUL byte in it, or a broken escape.
  static std::optional<std::string> filePath(std::string_view encoded);
};

}  // namespace emberd
