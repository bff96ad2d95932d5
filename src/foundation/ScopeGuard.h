// ScopeGuard: a clean-up action run when a scope is left, unless dismissed.
#pragma once

#include <utility>

namespace emberd {

/// Runs a clean-up action when the scope it guards is left, by return or by exception, unless
/// dismissed first. For the odd clean-up that no owning holder (FileHandle, DirectoryHandle,
/// Descriptor) covers.
template <typename Action>
class ScopeGuard {
 public:
  explicit ScopeGuard(Action action) : action_(std::move(action)) {}
  ~ScopeGuard() {
    if (active_) action_();
  }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

  /// The scope ended as it should: the action is not run.
  void dismiss() { active_ = false; }

 private:
  Action action_;
  bool active_ = true;
};

}  // namespace emberd
