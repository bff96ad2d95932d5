// FailureExplanation: the server's terse ERR text of a failed or refused job, with the tools'
// last lines, as a sentence for people: the medium is not blank, the writer holds a CD but the
// job asks for a DVD, the data does not fit, a tool failed with its message. The daemon's job
// history and the client both say it; the client compiles this file too (it uses only the
// standard library), so that the two never tell a job's end in different words.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace emberd {

class FailureExplanation {
 public:
  /// How many of the tools' last lines the explanation looks at.
  static constexpr std::size_t kToolLinesKept = 8;

  /// The sentence for `error` (the ERR text); `toolLines` are the tools' last lines as
  /// "KIND: text". Empty when there is nothing to add to the server's text.
  static std::string explain(const std::string& error, const std::deque<std::string>& toolLines,
                             bool dvdJob);
  /// The reason as the client prints it: the sentence followed by the server's text in
  /// parentheses, or the text alone when there is no sentence for it.
  static std::string reason(const std::string& error, const std::deque<std::string>& toolLines,
                            bool dvdJob);
};

}  // namespace emberd
