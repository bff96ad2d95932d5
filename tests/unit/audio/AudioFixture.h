// The audio tests' fixture: small audio files of every format, made once for the program with sox,
// lame and oggenc.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "foundation/FilePath.h"
#include "support/TestFiles.h"
#include "support/ThrownMessage.h"

namespace emberd {
namespace test_support {

/// Small audio files made once for the whole program with sox, lame and oggenc.
class AudioFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    signal(SIGPIPE, SIG_IGN);  // as in the daemon: a tool that quits early gives EPIPE
    char pattern[] = "/tmp/emberd-audio-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    run("sox -n -r 22050 -c 1 -b 16 " + path("mono22k.wav") + " synth 0.25 sine 440");
    run("sox -n -r 44100 -c 2 -b 16 " + path("cd.wav") + " synth 0.25 sine 440");
    run("sox -n -r 8000 -c 1 -b 8 -e unsigned " + path("u8.wav") + " synth 0.25 sine 440");
    run("lame --quiet " + path("mono22k.wav") + " " + path("tone.mp3"));
    run("oggenc -Q -o " + path("tone.ogg") + " " + path("mono22k.wav"));
  }
  static void TearDownTestSuite() { removeTree(dir_.c_str()); }

  static std::string path(const char* name) { return dir_ + "/" + name; }

  static void run(const std::string& command) { ASSERT_EQ(system(command.c_str()), 0) << command; }

  static std::string dir_;
};

inline std::string AudioFiles::dir_;

}  // namespace test_support
}  // namespace emberd
