// Whole files for the tests: read at once, written at once (with the directories above them) or
// replaced in one step, and small shell scripts written executable.
#pragma once

#include <filesystem>
#include <string>

namespace emberd::test_support {

/// The whole content of the file at `path`; "" when it cannot be read.
std::string readFile(const std::filesystem::path& path);

/// Writes `content` as the whole file at `path`, creating the directories above it.
void writeFile(const std::filesystem::path& path, const std::string& content);

/// Replaces the file at `path` by one holding `content` in one step (a temporary file beside it,
/// renamed over it): a program reading it meanwhile finds the old content or the new, never an
/// empty or cut file. For files that a running daemon's tools read, such as drives.conf.
void replaceFile(const std::filesystem::path& path, const std::string& content);

/// Writes `content` (a script with its "#!" line) at `path` and makes it executable.
void writeScript(const std::filesystem::path& path, const std::string& content);

}  // namespace emberd::test_support
