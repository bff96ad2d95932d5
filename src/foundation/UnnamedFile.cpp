// Making unnamed files, the two ways of linking them under a name, and the probe that finds which
// one works.
#include "foundation/UnnamedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace emberd {

Descriptor openUnnamedFile(int directory, mode_t mode) {
  return Descriptor(openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
}

bool unnamedFilesRefused(int error) {
  // EISDIR and EINVAL come from kernels that do not know O_TMPFILE, EOPNOTSUPP from file
  // systems that do not make such files.
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

int linkUnnamedFile(int fd, UnnamedFileLinking how, int directory, const char* name) {
  if (how == UnnamedFileLinking::byDescriptor)
    return linkat(fd, "", directory, name, AT_EMPTY_PATH);
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, link, directory, name, AT_SYMLINK_FOLLOW);
}

std::optional<UnnamedFileLinking> findUnnamedFileLinking(int directory, const char* probeName) {
  const Descriptor probe = openUnnamedFile(directory, 0600);
  if (!probe) return std::nullopt;
  unlinkat(directory, probeName, 0);  // a probe that a crash left
  for (UnnamedFileLinking how :
       {UnnamedFileLinking::byDescriptor, UnnamedFileLinking::byProcLink}) {
    if (linkUnnamedFile(probe.get(), how, directory, probeName) != 0) continue;
    unlinkat(directory, probeName, 0);
    return how;
  }
  return std::nullopt;
}

}  // namespace emberd
