// Uploader: sending an UploadPlan into the open session with its progress bar.
#include "Uploader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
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
  // Runs only after the constructor succeeded, so fd_ is a valid descriptor here.
  ~OpenFile() { ::close(fd_); }
  // A copy would close the same descriptor twice.
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

/// Appends a blank and `value` in the given base.
void appendNumber(std::string& line, std::uint64_t value, int base = 10) {
  // 24 characters hold the longest 64-bit value in either base used: 20 digits in decimal, 22 in
  // octal. to_chars writes no terminating null, hence the append by range.
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, value, base).ptr;
  line += ' ';
  line.append(text, end);
}

/// Appends the permission bits in octal and the modification time as the protocol's C int
/// (seconds since the epoch).
void appendModeAndTime(std::string& line, unsigned mode, std::time_t time) {
  // Times before 1970 become 0 and those beyond the int range become INT_MAX, so the cast below
  // cannot turn a negative time into a huge number.
  if (time < 0) time = 0;
  if (time > INT_MAX) time = INT_MAX;
  appendNumber(line, mode, 8);
  appendNumber(line, static_cast<std::uint64_t>(time));
}

/// The unit that shows an upload of `total` bytes best.
enum class SizeUnit { bytes, kilobytes, megabytes };

// Callers pass the upload's total, not the current count, so both numbers in the bar share one
// unit throughout.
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

// The batch gets its full size at once, as the code writes into it by index; batched_ tells how
// much of it is in use.
Uploader::Uploader(ProtocolClient& client, ProgressDisplay& display)
    : client_(client), display_(display), batch_(batchBytes) {}

void Uploader::upload(const UploadPlan& plan) {
  total_ = plan.totalBytes();
  showProgress();
  try {
    uploadAll(plan);
  } catch (const ClientError& error) {
    // A refusal of an earlier command is what a client waiting for every reply would have
    // seen first; those replies come, as the commands are sent whole. The command that
    // failed here is not sent, unless part of it is already.
    if (error.status() == ExitStatus::usage) {
      // Cuts the batch back to the last whole command. The replies then read belong to completed
      // commands, since a command enters outstanding_ after its data is queued. If one of them is
      // a refusal, its exception replaces the local error.
      batched_ = commandStart_;
      takeAllReplies(false);
    }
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
  // Without this wait, a refusal of one of the last commands would go unnoticed and the upload
  // would count as done.
  takeAllReplies();
}

void Uploader::queueLine(const std::string& line) {
  ProtocolClient::checkLine(line);
  // The extra byte is for the newline. A line is never split between batches, which relies on it
  // fitting into an empty one of 262,144 bytes.
  if (batch_.size() - batched_ < line.size() + 1) sendBatch();
  // Must follow sendBatch(), which empties the batch and moves the start back to 0.
  commandStart_ = batched_;
  std::copy(line.begin(), line.end(), batch_.begin() + static_cast<std::ptrdiff_t>(batched_));
  batched_ += line.size();
  batch_[batched_++] = '\n';
}

void Uploader::queued(const char* kind, const std::string& name) {
  // The address of the name is kept, so callers must pass a string of the plan, not a local such
  // as the encoded name.
  outstanding_.push_back({kind, &name, queued_});
  // Marks the finished command as kept, so that an error before the next line is queued, such as a
  // file that cannot be opened, does not discard it.
  commandStart_ = batched_;
  while (outstanding_.size() >= maxOutstanding) takeReply();
}

void Uploader::flush() {
  if (batched_ > 0) client_.sendData(batch_.data(), batched_);
  batched_ = 0;
  commandStart_ = 0;
  // Only file data counts here, not command lines; once the batch is out, nothing queued is left
  // unsent.
  sent_ = queued_;
}

void Uploader::sendBatch() {
  flush();
  // Ctrl-C is noticed once per batch, after the flush.
  if (Interrupt::take() > 0) {
    display_.finish();
    throw ClientError(ExitStatus::cancelled,
                      "upload cancelled; the server drops the unfinished session");
  }
  takeArrivedReplies();
  showProgress();
}

void Uploader::takeArrivedReplies() {
  while (!outstanding_.empty() && client_.lineReady()) takeReply();
}

void Uploader::takeReply(bool showing) {
  flush();  // the reply waited for may be to a command still in the batch
  const Reply reply = client_.readReply();
  // Replies come in command order, so the front entry is the one answered. It is copied because
  // pop_front destroys it and the refusal message still needs it.
  const Outstanding answered = outstanding_.front();
  outstanding_.pop_front();
  if (!reply.ok) {
    display_.finish();
    throw ClientError(ExitStatus::refused, std::string("the server refused ") + answered.kind +
                                               *answered.name + ": " + reply.text);
  }
  if (showing) showProgress();
}

void Uploader::takeAllReplies(bool showing) {
  while (!outstanding_.empty()) takeReply(showing);
}

void Uploader::uploadDirectory(const DataEntry& entry) {
  line_ = "mkdir ";
  line_ += encodedName(entry.discPath, display_);
  appendModeAndTime(line_, entry.mode, entry.mtime);
  queueLine(line_);
  queued("the directory ", entry.discPath);
}

void Uploader::uploadFile(const DataEntry& entry) {
  OpenFile file(entry.localPath);
  const std::string name = encodedName(entry.discPath, display_);
  // A file below 64 MiB, even an empty one, goes as one command. One of 150 MiB takes five:
  // putFileStart, pieces of 64, 64 and 22 MiB, and putFileEnd, which carries mode and time.
  if (entry.size < pieceSize) {
    line_ = "putFile ";
    line_ += name;
    appendNumber(line_, entry.size);
    appendModeAndTime(line_, entry.mode, entry.mtime);
    queueLine(line_);
    queueBytes(file.fd(), entry.size, entry.localPath);
    queued("the file ", entry.discPath);
    return;
  }
  queueLine("putFileStart " + name);
  queued("the file ", entry.discPath);
  for (std::uint64_t left = entry.size; left > 0;) {
    const std::uint64_t piece = std::min(left, pieceSize);
    line_ = "putFileContinue";
    appendNumber(line_, piece);
    queueLine(line_);
    queueBytes(file.fd(), piece, entry.localPath);
    queued("the file ", entry.discPath);
    left -= piece;
  }
  line_ = "putFileEnd";
  appendModeAndTime(line_, entry.mode, entry.mtime);
  queueLine(line_);
  queued("the file ", entry.discPath);
}

void Uploader::uploadTrack(const TrackFile& track) {
  OpenFile file(track.localPath);
  std::string type = track.type;
  std::uint64_t left = track.size;
  // The loop runs at least once, so an empty track still sends a command. A 100 MiB mp3 gives
  // "putTrack mp3 67108864" and then "putTrack continue 37748736".
  do {
    const std::uint64_t piece = std::min(left, pieceSize);
    line_ = "putTrack " + type;
    appendNumber(line_, piece);
    queueLine(line_);
    queueBytes(file.fd(), piece, track.localPath);
    queued("the track ", track.localPath);
    left -= piece;
    type = "continue";
  } while (left > 0);
}

// Delivers exactly the length already announced in the command line. A file that grew since
// planning is cut at its planned size; one that shrank cannot fill the count and ends the upload.
void Uploader::queueBytes(int fd, std::uint64_t length, const std::string& localPath) {
  while (length > 0) {
    // Making room first keeps wanted above zero, so a read of 0 bytes can only mean the end of the
    // file.
    if (batched_ == batch_.size()) sendBatch();
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, batch_.size() - batched_));
    const ssize_t n = ::read(fd, batch_.data() + batched_, wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      throw ClientError(ExitStatus::usage,
                        "cannot read " + localPath + ": " + std::strerror(errno));
    if (n == 0) {
      display_.finish();
      throw ClientError(ExitStatus::usage,
                        localPath + " became shorter while it was uploaded; nothing was burnt");
    }
    batched_ += static_cast<std::size_t>(n);
    length -= static_cast<std::uint64_t>(n);
    queued_ += static_cast<std::uint64_t>(n);
  }
}

std::uint64_t Uploader::claimed() const {
  // With 10 MB sent and the oldest unanswered command ending at 4 MB, this gives 4 MB. That
  // command may also still be in the batch, and then sent_ is the smaller value.
  return outstanding_.empty() ? sent_ : std::min(sent_, outstanding_.front().sentThrough);
}
void Uploader::showProgress() {
  const std::uint64_t shown = claimed();
  const double percent =
      total_ > 0 ? static_cast<double>(shown) * 100.0 / static_cast<double>(total_) : 100.0;
  const int perMille = static_cast<int>(percent * 10);
  // Redraws only when the tenth of a percent changes, which keeps many small files from flooding
  // the display. The full total is exempt, so the finished state gets drawn, and the initial -1
  // lets the first call through.
  if (perMille == shownPerMille_ && shown != total_) return;
  shownPerMille_ = perMille;
  const SizeUnit unit = unitFor(total_);
  const std::chrono::duration<double> since = std::chrono::steady_clock::now() - begun_;
  meter_.sample(since.count(), shown);
  // An upload below a megabyte is over before a rate in MB/s could say anything.
  const std::string rate = unit == SizeUnit::megabytes ? meter_.suffix(total_) : "";
  display_.update("uploading", percent,
                  sizeText(shown, unit) + " of " + sizeText(total_, unit) + unitName(unit) + rate);
}

}  // namespace emberd::ember
