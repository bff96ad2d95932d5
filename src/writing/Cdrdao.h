// Cdrdao: a run of the CD copying tool, its track kinds and copy progress.
#pragma once

#include "writing/DiscInfo.h"
#include "writing/Process.h"

namespace emberd {

struct WritingSettings;

/// A run of the CD copying tool (cdrdao): notes whether track 1 is a data track and follows
/// the copy's progress. Every line is returned unchanged.
class Cdrdao : public Process {
 public:
  /// The program is the settings' cdrdaoPath; no argument is added. `discInfo` may be null.
  Cdrdao(const WritingSettings& settings, DiscInfo* discInfo);

  const char* nextLine(int timeout) override;
  /// Interprets one output line (what nextLine does with each line).
  void interpret(const char* line);

  int lineKind = 0;  // 1 when the line returned last was a progress line
  int buffer = 0;    // percent
  int writtenMB = 0;
  int totalMB = 0;

 private:
  DiscInfo* discInfo_;
};

}  // namespace emberd
