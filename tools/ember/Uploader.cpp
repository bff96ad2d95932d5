#include "Uploader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "ClientError.h"
#include "Interrupt.h"
#include "PercentEscapes.h"

namespace emberd::ember {
namespace {

/// Closes a descriptor when it goes out of scope.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0)
      throw ClientError(ExitStatus::usage, "cannot read " + path + ": " + std::strerror(errno));
  }
  ~OpenFile() { ::close(fd_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string octal(unsigned mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%o", mode);
  return text;
}

/// A modification time as the protocol's C int (seconds since the epoch).
std::string seconds(std::time_t time) {
  if (time < 0) time = 0;
  if (time > INT_MAX) time = INT_MAX;
  return std::to_string(static_cast<long long>(time));
}

/// The unit that shows an upload of `total` bytes best.
enum class SizeUnit { bytes, kilobytes, megabytes };

SizeUnit unitFor(std::uint64_t total) {
  if (total < 1024) return SizeUnit::bytes;
  return total < (1u << 20) ? SizeUnit::kilobytes : SizeUnit::megabytes;
}

/// `bytes` in the unit; a started kilobyte counts as a whole one, so that a small file that
/// was sent does not show as 0 KB.
std::string sizeText(std::uint64_t bytes, SizeUnit unit) {
  char text[32];
  switch (unit) {
    case SizeUnit::bytes: return std::to_string(bytes);
    case SizeUnit::kilobytes: return std::to_string((bytes + 1023) / 1024);
    case SizeUnit::megabytes:
      std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
      return text;
  }
  return {};
}

const char* unitName(SizeUnit unit) {
  switch (unit) {
    case SizeUnit::bytes: return " bytes";
    case SizeUnit::kilobytes: return " KB";
    case SizeUnit::megabytes: return " MB";
  }
  return "";
}

std::string encodedName(const std::string& discPath, ProgressDisplay& display) {
  bool exact = true;
  std::string name = encodeArgument(discPath, &exact);
  if (!exact)
    display.message("warning: \"" + discPath +
                    "\" holds characters the server cannot take; they become _");
  return name;
}

}  // namespace

Uploader::Uploader(ProtocolClient& client, ProgressDisplay& display)
    : client_(client), display_(display) {}

void Uploader::upload(const UploadPlan& plan) {
  total_ = plan.totalBytes();
  sent_ = 0;
  showProgress();
  try {
    uploadAll(plan);
  } catch (const ClientError& error) {
    // A refusal of an earlier command is what a client waiting for every reply would have
    // seen first; those replies come, as the commands were sent whole.
    if (error.status() == ExitStatus::usage) takeAllReplies(false);
    throw;
  }
  showProgress();
  display_.finish();
}

void Uploader::uploadAll(const UploadPlan& plan) {
  for (const auto& entry : plan.entries()) {
    if (entry.directory)
      uploadDirectory(entry);
    else
      uploadFile(entry);
  }
  for (const auto& track : plan.tracks()) uploadTrack(track);
  takeAllReplies();
}

void Uploader::sent(const std::string& what) {
  outstanding_.push_back({what, sent_});
  while (outstanding_.size() >= maxOutstanding) takeReply();
  takeArrivedReplies();
}

void Uploader::takeArrivedReplies() {
  while (!outstanding_.empty() && client_.lineReady()) takeReply();
}

void Uploader::takeReply(bool showing) {
  const Reply reply = client_.readReply();
  const Outstanding answered = std::move(outstanding_.front());
  outstanding_.pop_front();
  if (!reply.ok) {
    display_.finish();
    throw ClientError(ExitStatus::refused,
                      "the server refused " + answered.what + ": " + reply.text);
  }
  if (showing) showProgress();
}

void Uploader::takeAllReplies(bool showing) {
  while (!outstanding_.empty()) takeReply(showing);
}

void Uploader::uploadDirectory(const DataEntry& entry) {
  const std::string line = "mkdir " + encodedName(entry.discPath, display_) + " " +
                           octal(entry.mode) + " " + seconds(entry.mtime);
  client_.sendLine(line);
  sent("the directory " + entry.discPath);
}

void Uploader::uploadFile(const DataEntry& entry) {
  OpenFile file(entry.localPath);
  const std::string name = encodedName(entry.discPath, display_);
  const std::string what = "the file " + entry.discPath;
  if (entry.size < pieceSize) {
    const std::string line = "putFile " + name + " " + std::to_string(entry.size) + " " +
                             octal(entry.mode) + " " + seconds(entry.mtime);
    client_.sendLine(line);
    sendBytes(file.fd(), entry.size, entry.localPath);
    sent(what);
    return;
  }
  client_.sendLine("putFileStart " + name);
  sent(what);
  for (std::uint64_t left = entry.size; left > 0;) {
    const std::uint64_t piece = std::min(left, pieceSize);
    client_.sendLine("putFileContinue " + std::to_string(piece));
    sendBytes(file.fd(), piece, entry.localPath);
    sent(what);
    left -= piece;
  }
  client_.sendLine("putFileEnd " + octal(entry.mode) + " " + seconds(entry.mtime));
  sent(what);
}

void Uploader::uploadTrack(const TrackFile& track) {
  OpenFile file(track.localPath);
  const std::string what = "the track " + track.localPath;
  std::string type = track.type;
  std::uint64_t left = track.size;
  do {
    const std::uint64_t piece = std::min(left, pieceSize);
    client_.sendLine("putTrack " + type + " " + std::to_string(piece));
    sendBytes(file.fd(), piece, track.localPath);
    sent(what);
    left -= piece;
    type = "continue";
  } while (left > 0);
}

void Uploader::sendBytes(int fd, std::uint64_t length, const std::string& localPath) {
  char buffer[65536];
  while (length > 0) {
    if (Interrupt::take() > 0) {
      display_.finish();
      throw ClientError(ExitStatus::cancelled,
                        "upload cancelled; the server drops the unfinished session");
    }
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, sizeof buffer));
    const ssize_t n = ::read(fd, buffer, wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      throw ClientError(ExitStatus::usage,
                        "cannot read " + localPath + ": " + std::strerror(errno));
    if (n == 0) {
      display_.finish();
      throw ClientError(ExitStatus::usage,
                        localPath + " became shorter while it was uploaded; nothing was burnt");
    }
    client_.sendData(buffer, static_cast<std::size_t>(n));
    length -= static_cast<std::uint64_t>(n);
    sent_ += static_cast<std::uint64_t>(n);
    // Within a large file the replies to the commands before it move the bar on.
    if (static_cast<std::size_t>(n) == sizeof buffer) takeArrivedReplies();
    showProgress();
  }
}

std::uint64_t Uploader::claimed() const {
  return outstanding_.empty() ? sent_ : outstanding_.front().sentThrough;
}

void Uploader::showProgress() {
  const std::uint64_t shown = claimed();
  const double percent =
      total_ > 0 ? static_cast<double>(shown) * 100.0 / static_cast<double>(total_) : 100.0;
  const int perMille = static_cast<int>(percent * 10);
  if (perMille == shownPerMille_ && shown != total_) return;
  shownPerMille_ = perMille;
  const SizeUnit unit = unitFor(total_);
  display_.update("uploading", percent,
                  sizeText(shown, unit) + " of " + sizeText(total_, unit) + unitName(unit));
}

}  // namespace emberd::ember
