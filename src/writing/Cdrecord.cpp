// Interpretation of the CD writing tool's output. The callers (writing, blanking, copying,
// medium inspection, verification) decide what the client is told; this file fixes what each
// line means. The rules are tried in a fixed order and the first that matches decides.
#include "writing/Cdrecord.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "foundation/Exception.h"
#include "writing/WritingSettings.h"

namespace emberd {

namespace {

// The limit itself counts as too little: 11249 remaining blocks stop a multi-session write, 11250
// let it go on.
constexpr int kNoMultiSessionRoom = 11249;  // blocks; less room than this cannot hold a session
// One past the last index of commands_, so currentValid() is false and the lines that follow are
// charged to no command.
constexpr int kNoSuchCommand = 256;

// The scanned rules begin their patterns with a blank, which lets them match lines that the
// tool indents (the ATIP listing indents "Manuf. index:" and its neighbours).

bool contains(const char* line, const char* part) { return std::strstr(line, part) != nullptr; }

// Matches at the first character only, so an indented line does not count, unlike with the scanned
// rules.
bool startsWith(const char* line, const char* prefix) {
  return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

const char* writerDevice(const WritingSettings& settings, int writerIndex) {
  const WritingSettings::Writer* writer = settings.writer(writerIndex);
  if (writer == nullptr || !writer->device) throw new Exception("no writer %d", writerIndex);
  return writer->device->c_str();
}

}  // namespace

// An unknown writer, or one without a device, throws from here, so no run can be started without
// its "dev=" argument.
Cdrecord::Cdrecord(const WritingSettings& settings, int writerIndex, DiscInfo* discInfo)
    : Process(settings.cdrecordPath.c_str()), discInfo_(discInfo) {
  addArg("dev=%s", writerDevice(settings, writerIndex));
}

// The line is interpreted before it is returned, so lineKind, fifo and the counters already
// describe it when the caller gets it. When interpret() throws, the caller never sees that line.
const char* Cdrecord::nextLine(int timeout) {
  const char* line = Process::nextLine(timeout);
  if (!line) return nullptr;
  interpret(line);
  return line;
}

void Cdrecord::interpret(const char* line) {
  lineKind = kOtherLine;
  int first = 0, second = 0, third = 0, fourth = 0;
  unsigned long operation = 0;
  unsigned int code = 0, qualifier = 0;
  if (std::sscanf(line, " Blocks total: %d Blocks current: %d Blocks remaining: %d", &first,
                  &second, &third) == 3) {
    if (discInfo_) {
      discInfo_->blocksTotal = first;
      discInfo_->blocksCurrent = second;
      discInfo_->blocksRemaining = third;
    }
    lineKind = kBlocksLine;
  } else if (contains(line, "Cannot read first writable address")) {
    throw new Exception(ErrorKind::kMediumError, "can't read first writable address");
  } else if (contains(line, "Cannot read session offset") ||
             contains(line, "Cannot read TOC header") || contains(line, "Cannot read TOC/PMA")) {
    // Harmless on a blank medium.
  } else if (std::sscanf(line, " CDB: %lx", &operation) == 1) {
    // Only the first hexadecimal number of the trace line is taken: "CDB: 2A 00" selects record
    // 42.
    current_ = operation > 255 ? kNoSuchCommand : static_cast<int>(operation);
    if (currentValid()) {
      Command& command = commands_[current_];
      // A repeated command starts with clean sense data, so the record tells about its latest run,
      // while okCount goes on counting over all of them.
      command.senseKey = command.senseCode = command.senseQualifier = 0;
      command.text.clear();
      command.hasText = false;
    }
  } else if (startsWith(line, "cmd finished")) {
    if (currentValid()) {
      Command& command = commands_[current_];
      // Sense lines come between the CDB line and this one; if none left a value behind, the
      // command succeeded.
      if (command.senseKey == 0 && command.senseCode == 0 && command.senseQualifier == 0) {
        ++command.okCount;
      }
    }
  } else if (std::sscanf(line, " Current Secsize: %d", &first) == 1) {
    if (discInfo_) discInfo_->sectorSize = first;
  } else if (startsWith(line, "Fixating...")) {
    // The caller watches for this line itself.
  } else if (contains(line, "Is erasable")) {
    if (discInfo_) discInfo_->erasable = 1;
  } else if (contains(line, "Is not erasable")) {
    if (discInfo_) discInfo_->erasable = 0;
  } else if (contains(line, "Last chance to quit")) {
    lastChanceToQuit();
  } else if (std::sscanf(line, " Manuf. index: %d", &first) == 1) {
    if (discInfo_) discInfo_->manufacturerIndex = first;
  } else if (contains(line, "may not fit on current disk")) {
    // Only noted here; lastChanceToQuit() acts on it. The caller must therefore set overburn
    // before the first line is read.
    mayNotFit_ = !overburn;
  } else if (contains(line, "Re-load disk and hit <CR>")) {
    throw new Exception(ErrorKind::kHardwareError, "Hardware error. Try again!");
  } else if (std::sscanf(line, " Sense Code: %x Qual %x", &code, &qualifier) == 2) {
    recordSense(line, static_cast<int>(code), static_cast<int>(qualifier));
  } else if (std::sscanf(line, " Sense Key: %x", &code) == 1) {
    // Held until the Sense Code line, where recordSense() stores key, code and qualifier together
    // in the command's record.
    senseKey_ = static_cast<int>(code);
  } else if (std::sscanf(line, " Starting to write CD/DVD at speed %d", &first) == 1) {
    startWriting(line, first);
  } else if (std::sscanf(line, " Track %d: audio %d", &first, &second) == 2 ||
             std::sscanf(line, " Track %d: data %d", &first, &second) == 2) {
    // The sizes are the tool's text: a sum past what an int holds is no size at all.
    if (second > 0) totalMB_ = second > INT_MAX - totalMB_ ? INT_MAX : totalMB_ + second;
  } else if (int values = std::sscanf(line, " Track %d: %d of %d MB written (fifo %d", &first,
                                      &second, &third, &fourth);
             values >= 3) {
    trackProgress(values, second, third, fourth);
  } else if (contains(line, "Trying to use high speed medium on low speed writer.")) {
    throw new Exception(ErrorKind::kMediumError,
                        "Trying to use high speed medium on low speed writer.");
  }
}

// Last point at which the run can be stopped before data is written. The decision rests on facts
// from earlier lines: the size warning, the remaining blocks and the session kind. The tool is
// terminated before the throw, and a lack of room for the data takes precedence over a lack of
// room for a session.
void Cdrecord::lastChanceToQuit() {
  if (mayNotFit_) {
    terminate();
    throw new Exception(ErrorKind::kNoRoom, "may not fit");
  }
  if (discInfo_ && discInfo_->singleSession == 0 &&
      discInfo_->blocksRemaining <= kNoMultiSessionRoom) {
    terminate();
    // CdWriter::write() catches this kind, sets closeCD and writes again.
    throw new Exception(ErrorKind::kNoSessionRoom, "restartWithoutMulti");
  }
}

void Cdrecord::recordSense(const char* line, int code, int qualifier) {
  senseCode_ = code;
  senseQualifier_ = qualifier;
  if (!currentValid()) return;
  // Later failures are often consequences, so the first failing command stays the one that
  // errorText() explains.
  if (firstFailed_ == -1) firstFailed_ = current_;
  Command& command = commands_[current_];
  command.senseKey = senseKey_;
  command.senseCode = code;
  command.senseQualifier = qualifier;
  const char* open = std::strchr(line, '(');
  const char* close = open ? std::strchr(open + 1, ')') : nullptr;
  if (close) {
    // Takes what stands between the first parenthesis and the next closing one: "(medium not
    // present)" gives 18 characters, and a text of 60 is cut to 45. Without a pair the old text
    // stays.
    size_t length = static_cast<size_t>(close - open - 1);
    command.text.assign(open + 1, length < kMaxCommandText ? length : kMaxCommandText);
    command.hasText = true;
  }
}

void Cdrecord::startWriting(const char* line, int speed) {
  if (!discInfo_) return;
  // A reported speed of 0 is stored as 1, so writeSpeed is never 0 after this line.
  discInfo_->writeSpeed = speed == 0 ? 1 : speed;
  if (contains(line, "multi session")) {
    discInfo_->singleSession = 0;
  } else if (contains(line, "single session")) {
    discInfo_->singleSession = 1;
  }
}

void Cdrecord::trackProgress(int values, int written, int size, int fifoLevel) {
  lineKind = kProgressLine;
  // A finished track moves into completedMB_. With tracks of 300 and 200 MB, "300 of 300" leaves
  // 300 completed, and "50 of 200" then makes getProgress() report 350.
  if (written == size) {
    completedMB_ += written;
    trackMB_ = 0;
  } else {
    trackMB_ = written;
  }
  // A line without a fifo figure yields only three values and counts as a full buffer.
  fifo = values >= 4 ? fifoLevel : 100;
}

std::string Cdrecord::errorText() const {
  // May be empty when the sense line had no parentheses; failure() then puts in its own words but
  // keeps kMediumError.
  if (firstFailed_ >= 0) return commands_[firstFailed_].text;
  if (mayNotFit_) return "may not fit";
  if (perhapsDVD()) return "perhaps a DVD+RW";
  return "";
}

Exception* Cdrecord::failure() const {
  const std::string text = errorText();
  // Tests in the same order as errorText(); both must change together, or kind and text would
  // disagree.
  const ErrorKind kind = firstFailed_ >= 0 ? ErrorKind::kMediumError
                         : mayNotFit_      ? ErrorKind::kNoRoom
                         : perhapsDVD()    ? ErrorKind::kPerhapsDVD
                                           : ErrorKind::kToolFailed;
  // The text goes through "%s" because the tool's words may contain percent signs.
  return new Exception(kind, "%s", text.empty() ? "unknown cdrecord error" : text.c_str());
}

bool Cdrecord::perhapsDVD() const {
  return discInfo_ && discInfo_->manufacturerIndex == DiscInfo::kNoManufacturer;
}

void Cdrecord::getProgress(int& written, int& total) const {
  written = completedMB_ + trackMB_;
  total = totalMB_;
}

// True once any test in this run has succeeded, even if a later one failed.
bool Cdrecord::unitReady() const { return commands_[kTestUnitReady].okCount > 0; }

bool Cdrecord::becomingReady() const {
  const Command& command = commands_[kTestUnitReady];
  // SCSI sense 04/01: the drive is still getting ready, so asking again later can succeed.
  return command.senseCode == 0x04 && command.senseQualifier == 0x01;
}

bool Cdrecord::noMedium() const { return commands_[kTestUnitReady].senseCode == 0x3A; }

bool Cdrecord::noMediumOrReady() const {
  const Command& command = commands_[kTestUnitReady];
  // Narrower than noMedium(): only qualifier 01, no medium with the tray closed, counts here. An
  // open tray, 3A/02, gives false unless an earlier test succeeded.
  return (command.senseCode == 0x3A && command.senseQualifier == 0x01) || unitReady();
}

}  // namespace emberd
