// Cdrecord: a run of the CD writing tool whose lines are read into the job's disc information, its
// SCSI trace and its progress.
#pragma once

#include <string>

#include "writing/DiscInfo.h"
#include "writing/Process.h"

namespace emberd {

class Exception;
struct WritingSettings;

/// A run of the CD writing tool (cdrecord) whose output lines are interpreted as they are
/// read: medium facts go into the connection's DiscInfo, the verbose SCSI trace into one
/// record per operation code, track sizes and progress into counters. Lines that mean the run
/// must stop throw an Exception; every other line is returned unchanged for the caller to
/// pass on to the client.
class Cdrecord : public Process {
 public:
  static constexpr int kMaxCommandText = 45;
  static constexpr int kTestUnitReady = 0;

  enum LineKind { kOtherLine = 0, kBlocksLine = 1, kProgressLine = 2 };

  /// What the trace said about one kind of SCSI command.
  struct Command {
    int senseKey = -1;  // -1 until the command is first seen
    int senseCode = 0;
    int senseQualifier = 0;
    std::string text;  // explanation of the last sense data, at most kMaxCommandText
    bool hasText = false;
    int okCount = 0;  // times it finished without sense data
  };

  /// The program is the settings' cdrecordPath; the first argument "dev=" + the device of
  /// writer `writerIndex` (throws "no writer N" without one). `discInfo` may be null.
  Cdrecord(const WritingSettings& settings, int writerIndex, DiscInfo* discInfo);

  const char* nextLine(int timeout) override;
  /// Interprets one output line (what nextLine does with each line): records its facts, throws
  /// for the lines that end the run.
  void interpret(const char* line);

  /// The best short explanation of a failed run, or empty.
  std::string errorText() const;
  /// The error of a failed run: errorText() ("unknown cdrecord error" when empty) with its
  /// kind (a medium of another kind, data that does not fit, the drive's sense data, else a
  /// failed tool). A new Exception for the caller to throw.
  Exception* failure() const;
  void getProgress(int& written, int& total) const;

  // Queries on TEST UNIT READY, for the medium check.
  bool unitReady() const;
  bool becomingReady() const;
  bool noMedium() const;
  bool noMediumOrReady() const;

  const Command& command(int operationCode) const { return commands_[operationCode]; }
  int firstFailed() const { return firstFailed_; }
  bool mayNotFit() const { return mayNotFit_; }

  int lineKind = kOtherLine;  // kind of the line returned last
  int fifo = 0;               // last fifo fill level in percent
  bool overburn = false;      // set by the caller when overburning is allowed

 private:
  bool currentValid() const { return current_ >= 0 && current_ <= 255; }
  /// The medium has no manufacturer: not a CD, perhaps a DVD+RW.
  bool perhapsDVD() const;
  void lastChanceToQuit();
  void recordSense(const char* line, int code, int qualifier);
  void startWriting(const char* line, int speed);
  void trackProgress(int values, int written, int size, int fifoLevel);

  Command commands_[256];
  int firstFailed_ = -1;
  int current_ = -1;
  int senseKey_ = 0;
  int senseCode_ = 0;
  int senseQualifier_ = 0;
  bool mayNotFit_ = false;
  DiscInfo* discInfo_;
  int completedMB_ = 0;
  int trackMB_ = 0;
  int totalMB_ = 0;
};

}  // namespace emberd
