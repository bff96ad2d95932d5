// Turns the server's terse ERR text of a failed or refused job, with the tools' last lines,
// into a sentence for people: the medium is not blank, the writer holds a CD but the job asks
// for a DVD, the data does not fit, a tool failed with its message.
#pragma once

#include <deque>
#include <string>

namespace emberd::ember {

class FailureExplanation {
 public:
  /// The sentence for `error` (the ERR text); `toolLines` are the tools' last lines as
  /// "KIND: text". Empty when there is nothing to add to the server's text.
  static std::string explain(const std::string& error, const std::deque<std::string>& toolLines,
                             bool dvdJob);
};

}  // namespace emberd::ember
