// FilePath, a path kept in normal form, and the path helpers: the search path, making directories,
// removing trees, existence tests.
#pragma once

#include <optional>

#include "foundation/String.h"

namespace emberd {

/// A path kept in normal form: no trailing "/" except for a lone "/".
class FilePath {
 public:
  /// Copies the path; a temporary (the result of a `+` chain) is released, as every receiver
  /// of a temporary does.
  explicit FilePath(const String& path);
  explicit FilePath(const char* path);

  /// Drops trailing slashes (a lone "/" stays) and forgets the cached parent.
  void normalize();
  /// The text before the last "/", or "/" when that slash is the first character or absent.
  const String& getParent();
  /// For a bare command name, the first existing PATH candidate; otherwise the path itself.
  String searchPath() const;

  const String& path() const { return path_; }
  const char* cString() const { return path_.cString(); }

 private:
  String path_;
  std::optional<String> parent_;
};

/// The first existing candidate for a bare command name in PATH, else the name unchanged.
String searchPath(const char* name);

/// Creates every missing directory along `path` (mode 0700 minus the umask); false on the
/// first mkdir that fails.
bool makeDirectories(const char* path);

/// Deletes a file, a link (not followed) or a whole directory tree; failures are ignored.
void removeTree(const char* path);

/// Whether anything exists at `path` (links followed).
bool pathExists(const char* path);

/// Whether `path` names a directory (links followed).
bool isDirectory(const char* path);

}  // namespace emberd
