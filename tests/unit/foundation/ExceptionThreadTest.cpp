// Tests of Exception (its message, hint and kind) and of Thread (it runs, deletes itself, and what
// escapes its run ends only its thread).
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Thread.h"
#include "support/TemporaryDirectory.h"
#include "support/TestFiles.h"

namespace emberd {
namespace {

// Exercises the error object and the thread wrapper, which meet in the last test, where a
// heap-allocated Exception escapes a thread. The Exception tests own their objects through
// unique_ptr. The Thread tests cannot own theirs, because a started thread deletes itself;
// promises living in the test report that run() or the destructor was reached, and the test waits
// on them before it judges the outcome.
TEST(Exception, FormatsAndCutsLongMessages) {
  std::unique_ptr<Exception> e(new Exception("code %d: %s", 5, "bad"));
  EXPECT_STREQ(e->message.cString(), "code 5: bad");
  EXPECT_EQ(e->hint.length(), 0);
  std::string huge(10000, 'x');
  std::unique_ptr<Exception> cut(new Exception("%s", huge.c_str()));
  // The 10000 characters are cut to exactly kMaxText, so an overlong argument shortens the message
  // instead of failing.
  EXPECT_EQ(cut->message.length(), Exception::kMaxText);
}

TEST(Exception, SetHintKeepsMessageAndReturnsSameObject) {
  std::unique_ptr<Exception> e(new Exception("message"));
  Exception* same = e->setHint("run <code>%s</code>", "mkdir /x");
  // setHint changes the object in place and hands back its own pointer, so `same` must not be
  // deleted beside `e`.
  EXPECT_EQ(same, e.get());
  EXPECT_STREQ(e->message.cString(), "message");
  EXPECT_STREQ(e->hint.cString(), "run <code>mkdir /x</code>");
}

TEST(Exception, CarriesAKindBesideItsMessage) {
  std::unique_ptr<Exception> plain(new Exception("no kind"));
  EXPECT_EQ(plain->kind, ErrorKind::kUnspecified);
  std::unique_ptr<Exception> timeout(new Exception(ErrorKind::kTimeout, "%s timeout", "mkisofs"));
  EXPECT_STREQ(timeout->message.cString(), "mkisofs timeout");
  EXPECT_TRUE(timeout->is(ErrorKind::kTimeout));
  EXPECT_FALSE(timeout->is(ErrorKind::kCancelled));
}

TEST(Exception, EveryKindHasAWordOfItsOwn) {
  std::set<std::string> words;
  // Counts from 0 up to kCopierFailed as the last kind; one added after it stays out of the loop
  // until this line names the new last one.
  const int kinds = static_cast<int>(ErrorKind::kCopierFailed) + 1;
  for (int kind = 0; kind < kinds; ++kind) {
    const std::string word = errorKindName(static_cast<ErrorKind>(kind));
    EXPECT_EQ(word.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos) << word;
    words.insert(word);
  }
  // The set drops duplicates, so two kinds sharing a word would leave fewer words than kinds.
  EXPECT_EQ(words.size(), static_cast<size_t>(kinds));
  EXPECT_STREQ(errorKindName(ErrorKind::kDVDWriterFailed), "dvd_writer_failed");
}

TEST(Exception, TakesTemporaryText) {
  std::unique_ptr<Exception> e(new Exception(emptyString + "unknown user: " + "bob"));
  EXPECT_STREQ(e->message.cString(), "unknown user: bob");
  String kept("kept");
  // A String passed by address is copied, which leaves the caller's text as it was.
  std::unique_ptr<Exception> copy(new Exception(&kept));
  EXPECT_STREQ(kept.cString(), "kept");
  EXPECT_STREQ(copy->message.cString(), "kept");
}

// Reports the id of the thread that runs it and of the one that destroys it. The promises are held
// by reference, so they have to outlive the object.
class Probe : public Thread {
 public:
  Probe(std::promise<std::thread::id>& ran, std::promise<std::thread::id>& destroyed)
      : ran_(ran), destroyed_(destroyed) {}
  ~Probe() override { destroyed_.set_value(std::this_thread::get_id()); }

 protected:
  void run() override { ran_.set_value(std::this_thread::get_id()); }

 private:
  std::promise<std::thread::id>& ran_;
  std::promise<std::thread::id>& destroyed_;
};

TEST(Thread, RunsThenDeletesItselfInTheNewThread) {
  std::promise<std::thread::id> ran;
  std::promise<std::thread::id> destroyed;
  auto* probe = new Probe(ran, destroyed);
  ASSERT_TRUE(probe->start());
  // Once started, the thread may delete the probe at any moment, so from here on the test goes
  // through its own promises and leaves the pointer alone.
  std::thread::id runner = ran.get_future().get();
  EXPECT_NE(runner, std::this_thread::get_id());
  EXPECT_EQ(destroyed.get_future().get(), runner);
}

class Thrower : public Thread {
 public:
  Thrower(std::function<void()> action, std::promise<void>& destroyed)
      : action_(std::move(action)), destroyed_(destroyed) {}
  ~Thrower() override { destroyed_.set_value(); }

 protected:
  void run() override { action_(); }

 private:
  std::function<void()> action_;
  std::promise<void>& destroyed_;
};

// Whatever run() lets escape is logged; the thread is deleted as after a normal return and
// the process goes on.
TEST(Thread, WhatRunLetsEscapeIsLoggedAndOnlyThatThreadEnds) {
  struct Case {
    const char* kind;
    std::function<void()> action;
    const char* line;
  };
  const Case cases[] = {
      {"std::bad_alloc", [] { throw std::bad_alloc(); }, " L1 Exception: out of memory\n"},
      {"std::runtime_error", [] { throw std::runtime_error("disk on fire"); },
       " L1 Exception: disk on fire\n"},
      {"Exception*", [] { throw new Exception("refused"); }, " L1 Exception: refused\n"},
      {"int", [] { throw 42; }, " L1 Exception: unknown exception\n"},
  };
  test_support::TemporaryDirectory dir("thread");
  log.setDirectory(dir.path().c_str());
  log.open(false);
  for (const Case& c : cases) {
    std::promise<void> destroyed;
    auto* thread = new Thrower(c.action, destroyed);
    ASSERT_TRUE(thread->start()) << c.kind;
    // The destructor runs after the escaped exception has been logged, so waiting for it makes the
    // line ready to read without a sleep.
    destroyed.get_future().wait();
    // The rows share one log file, but their messages differ, so an earlier row's line cannot
    // satisfy a later one.
    EXPECT_NE(test_support::readFile(dir.path() + "/log").find(c.line), std::string::npos)
        << c.kind;
  }
}

}  // namespace
}  // namespace emberd
