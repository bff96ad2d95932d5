// Reading, writing and replacing whole files for the tests, and writing executable scripts.
#include "support/TestFiles.h"

#include <fstream>
#include <iterator>

namespace emberd::test_support {

namespace fs = std::filesystem;

// Moves whole files between disk and strings in binary mode. Both replaceFile and writeScript go
// through writeFile, which makes the parent directories first.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  // The unnamed stream is closed at the end of this statement, so the content has left its buffer
  // before replaceFile renames the file.
  std::ofstream(path, std::ios::binary) << content;
}

void replaceFile(const fs::path& path, const std::string& content) {
  // A name in the same directory keeps the rename within one file system.
  fs::path temporary = path;
  temporary += ".replacing";
  writeFile(temporary, content);
  fs::rename(temporary, path);
}

void writeScript(const fs::path& path, const std::string& content) {
  writeFile(path, content);
  // Sets the mode to 0755 whatever the umask left.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace emberd::test_support
