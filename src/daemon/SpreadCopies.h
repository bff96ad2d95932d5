// SpreadCopies: what the threads of a job whose copies run on several writers at once share.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "foundation/ErrorKind.h"

namespace emberd {

class Exception;

/// The shared part of a job whose copies run on every writer it can get: the copies still to
/// hand out (each thread takes the next one once it holds a writer), the image that the
/// first copy to need it builds for all, the first failure, and the count of helper threads
/// that the job waits for before it ends.
class SpreadCopies {
 public:
  explicit SpreadCopies(int copies) : copies_(copies) {}
  SpreadCopies(const SpreadCopies&) = delete;
  SpreadCopies& operator=(const SpreadCopies&) = delete;

  int copies() const { return copies_; }
  /// The number of the next copy to write, or 0 when none is left (or the job stopped).
  int take();
  /// Whether copies are left to hand out.
  bool left() const;
  /// No further copies are handed out (the job was cancelled or its client gave up).
  void stop();

  /// Runs `build` unless an earlier call's build succeeded; one at a time, so that a copy
  /// that needs the image waits for the one that builds it.
  void buildImageOnce(const std::function<void()>& build);

  /// Keeps the first failure of a copy; later ones are only counted.
  void failed(const Exception& failure);
  /// The first failure as a new Exception, or null when every copy succeeded.
  Exception* firstFailure() const;

  /// A helper thread starts or ends its work for the job.
  void helperStarted();
  void helperEnded();
  /// Waits until every helper thread that started has ended.
  void waitForHelpers();

 private:
  const int copies_;
  mutable std::mutex mutex_;
  std::condition_variable helpersDone_;
  int next_ = 1;
  bool stopped_ = false;
  bool failed_ = false;
  ErrorKind failureKind_ = ErrorKind::kUnspecified;
  std::string failureMessage_;
  int helpers_ = 0;
  std::mutex imageMutex_;
  bool imageBuilt_ = false;
};

}  // namespace emberd
