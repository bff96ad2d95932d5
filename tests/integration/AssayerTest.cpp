// The verifier program on damaged discs: the images of the verifier's fuzz corpus, among them
// the broken ones the fuzzing found (a root directory without its own entry, a directory that
// claims gigabytes), must each get a verdict, never a crash.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/RunProgram.h"
#include "support/TemporaryDirectory.h"
#include "support/TestFiles.h"

namespace emberd {
namespace {

namespace fs = std::filesystem;
using test_support::ProgramRun;
using test_support::readFile;
using test_support::runProgram;
using test_support::writeFile;

// The corpus holds each image from its volume descriptors on; the system area before them is
// zeros.
constexpr size_t kSystemAreaBytes = 16 * 2048;

TEST(AssayerTest, EveryImageOfTheCorpusGetsAVerdict) {
  test_support::TemporaryDirectory dir("assayer");
  fs::create_directories(dir.file("source/Docs/deeper"));
  writeFile(dir.file("source/readme.txt"), "the first file\n");
  writeFile(dir.file("source/Docs/a name with blanks.html"), "<html></html>\n");
  writeFile(dir.file("source/Docs/deeper/empty"), "");
  const fs::path corpus = fs::path(EMBERD_SOURCE_DIR) / "fuzz/corpus/IsoImageFuzzer";
  int images = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    writeFile(dir.file("disc.iso"), std::string(kSystemAreaBytes, '\0') + readFile(entry.path()));
    ProgramRun run = runProgram(
        {std::string(EMBERD_BIN_DIR) + "/Assayer", dir.file("source"), dir.file("disc.iso")});
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(run.status == 0 || run.status == 1) << name << ": " << run.output;
    EXPECT_NE(run.output.find("verify "), std::string::npos) << name << ": " << run.output;
    if (name == "rock-ridge-joliet" || name == "joliet" || name == "rock-ridge") {
      EXPECT_EQ(run.status, 0) << name << " is the source's image: " << run.output;
    }
    ++images;
  }
  EXPECT_GE(images, 7);
}

}  // namespace
}  // namespace emberd
