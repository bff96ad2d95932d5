// Turning the server's ERR text of a job and the tools' last lines into a sentence for people.
#include "writing/FailureExplanation.h"

namespace emberd {
namespace {

// The rules are tried from top to bottom and the first match wins; some compare the server's text,
// others search the tools' last lines. A text that no rule knows gives an empty sentence, and
// reason then falls back to the server's text alone.
bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

bool anyLineContains(const std::deque<std::string>& lines, const char* part) {
  for (const auto& line : lines)
    if (contains(line, part)) return true;
  return false;
}

/// The tool's own complaint: its last line with growisofs' ":-(" mark, else its last line,
/// without the "KIND: " the client put before it.
std::string toolMessage(const std::deque<std::string>& lines) {
  std::string chosen;
  // No break on a match: later marked lines replace earlier ones, so the last one wins.
  for (const auto& line : lines)
    if (contains(line, ":-(")) chosen = line;
  if (chosen.empty() && !lines.empty()) chosen = lines.back();
  // "MKISOFS: :-( write failed" loses its kind up to the first colon and space, then the mark, and
  // becomes "write failed".
  const std::size_t colon = chosen.find(": ");
  if (colon != std::string::npos) chosen.erase(0, colon + 2);
  if (chosen.rfind(":-( ", 0) == 0) chosen.erase(0, 4);
  return chosen;
}

std::string toolFailed(const std::string& tool, const std::deque<std::string>& lines) {
  const std::string message = toolMessage(lines);
  return tool + " failed" + (message.empty() ? "" : ": " + message);
}

}  // namespace

std::string FailureExplanation::explain(const std::string& error,
                                        const std::deque<std::string>& toolLines, bool dvdJob) {
  if (error == "medium is not empty")
    return "the medium in the writer is not blank (--blank-first blanks a rewritable one)";
  if (error == "Invalid medium!") return "the writer holds a DVD, but the job is for a CD";
  // The searches of the tools' lines come before the general "failed" rule, so a known cause is
  // preferred to a plain "growisofs failed".
  if (anyLineContains(toolLines, "not recognized as recordable DVD"))
    return "the writer holds a CD, but the job asks for a DVD";
  if (dvdJob && anyLineContains(toolLines, "No medium found"))
    return "there is no medium in the writer";
  if (error == "may not fit") return "the data does not fit on the medium in the writer";
  if (error == "session to big" || error == "file to big")
    return "the data does not fit: it is more than the server keeps for one session";
  if (contains(error, "verify errors"))
    return "verification found differences between the disc and the upload: " + error;
  if (error == "can't make CD-image") return toolFailed("mkisofs", toolLines);
  if (error == "can't run cdrecord") return "cdrecord could not be started on the server";
  for (const char* tool : {"growisofs", "cdrdao", "cdrecord", "mkisofs", "dvd+rw-format"}) {
    // The whole text must match. Without any tool lines the sentence is just the tool's name and
    // "failed".
    if (error == std::string(tool) + " failed") return toolFailed(tool, toolLines);
  }
  return {};
}

std::string FailureExplanation::reason(const std::string& error,
                                       const std::deque<std::string>& toolLines, bool dvdJob) {
  const std::string explained = explain(error, toolLines, dvdJob);
  // For example, "may not fit" becomes "the data does not fit on the medium in the writer (may not
  // fit)".
  return explained.empty() ? error : explained + " (" + error + ")";
}

}  // namespace emberd
