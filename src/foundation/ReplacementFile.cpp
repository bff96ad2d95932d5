// ReplacementFile: the temporary beside the target, its commit by rename and its removal when given
// up.
#include "foundation/ReplacementFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "foundation/Descriptor.h"

namespace emberd {

namespace {

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename is on the disk only once the directory that holds the name is.
bool syncDirectoryOf(const std::string& path) {
  Descriptor dir(open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir && fsync(dir.get()) == 0;
}

}  // namespace

ReplacementFile::ReplacementFile(const char* target, const char* temporary, mode_t mode)
    : target_(target), temporary_(temporary) {
  Descriptor fd(open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd) return;  // someone else's file stays as it is
  file_.reset(fdopen(fd.get(), "w"));
  if (file_) {
    fd.release();  // the stream owns it now
  } else {
    fd.reset();
    unlink(temporary_.c_str());
  }
}

ReplacementFile::~ReplacementFile() {
  if (file_) discard();
}

bool ReplacementFile::commit(bool durable) {
  if (!file_) return false;
  bool written = std::fflush(file_.get()) == 0 && !std::ferror(file_.get());
  if (written && durable) written = fsync(fileno(file_.get())) == 0;
  if (std::fclose(file_.release()) != 0) written = false;
  if (!written || std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    unlink(temporary_.c_str());
    return false;
  }
  return !durable || syncDirectoryOf(target_);
}

void ReplacementFile::discard() {
  file_.reset();
  unlink(temporary_.c_str());
}

}  // namespace emberd
