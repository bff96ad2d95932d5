// Waiting for a state instead of assuming how far the code under test got: polling a condition
// until it holds, and running a call that must end on a thread of its own. Both wait up to a
// patience meant never to run out on a loaded machine; it only bounds a test that fails.
#pragma once

#include <chrono>
#include <functional>

namespace emberd::test_support {

/// How long a test waits for what it expects before it gives up.
constexpr std::chrono::milliseconds kPatience{60000};

/// Asks `holds` every `pause` until it answers true or `patience` has passed; its last answer.
bool eventually(const std::function<bool()>& holds,
                std::chrono::milliseconds pause = std::chrono::milliseconds(20),
                std::chrono::milliseconds patience = kPatience);

/// Runs `work` on a thread of its own and tells whether it ended within `patience`. When it
/// did not, `release` runs (it must make `work` end) before the thread is joined.
bool endsWithin(const std::function<void()>& work, const std::function<void()>& release,
                std::chrono::milliseconds patience = kPatience);

}  // namespace emberd::test_support
