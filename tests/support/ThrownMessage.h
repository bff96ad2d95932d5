// The message of the Exception an action throws, for tests that compare refusals.
#pragma once

#include <memory>
#include <string>

#include "foundation/Exception.h"

namespace emberd::test_support {

/// Runs `action` and returns the message of the Exception* it throws (taking ownership of it),
/// or `whenNoneThrown` when it returns normally. With `hint`, the exception's hint is stored
/// there (left as it was when nothing is thrown).
template <typename Action>
std::string messageOf(Action&& action, const std::string& whenNoneThrown = "",
                      std::string* hint = nullptr) {
  try {
    action();
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    if (hint != nullptr) *hint = owned->hint.cString();
    return owned->message.cString();
  }
  return whenNoneThrown;
}

}  // namespace emberd::test_support
