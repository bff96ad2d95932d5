// Files made without a name in a directory (O_TMPFILE) and given one only when they are whole.
#pragma once

#include <sys/types.h>

#include <optional>

#include "foundation/Descriptor.h"

namespace emberd {

// Regular files made without a name (O_TMPFILE) in a directory: such a file goes with its last
// descriptor unless it is given a name, so that a crash never leaves a part of it anywhere. A
// name is given with linkUnnamedFile, which never replaces an existing one.

/// How an unnamed file gets its name: by its descriptor (the kernel asks for
/// CAP_DAC_READ_SEARCH), or through its link in /proc/self/fd (needs /proc).
enum class UnnamedFileLinking { byDescriptor, byProcLink };

/// Opens a new unnamed file for writing in `directory` with `mode` (minus the umask); an
/// invalid Descriptor, errno set, when it cannot be had.
Descriptor openUnnamedFile(int directory, mode_t mode);

/// True for the errors of openUnnamedFile by which a file system (or kernel) says it makes no
/// unnamed files at all, as opposed to a failure of this one file.
bool unnamedFilesRefused(int error);

/// Gives the unnamed file `fd` the name `name` in `directory`; 0, or -1 with errno (EEXIST when
/// the name stands).
int linkUnnamedFile(int fd, UnnamedFileLinking how, int directory, const char* name);

/// The first way of linking that works for this process in `directory`, found by making an
/// unnamed file there, naming it `probeName` and removing it again; none when unnamed files
/// are refused there or no way works.
std::optional<UnnamedFileLinking> findUnnamedFileLinking(int directory, const char* probeName);

}  // namespace emberd
