// The C stream over a connection's buffered input: lines and upload data read through it in
// any mix stay in order, and its direct reader gives what fread gives.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "TestDescriptors.h"
#include "net/BufferedInputStream.h"
#include "net/InputStreamFile.h"

namespace emberd {
namespace {

using test_support::Pipe;
using test_support::writeAll;

TEST(InputStreamFile, DataBetweenLinesStaysInOrderWhicheverWayItIsRead) {
  const std::string data(300000, 'd');
  for (const bool direct : {true, false}) {
    Pipe pipe;
    BufferedInputStream input(pipe.readEnd->get(), 16384);
    FileHandle file = openInputStreamFile(input);
    ASSERT_TRUE(file);
    // Written from a second thread: the data is larger than the pipe holds.
    std::thread writer([&] { writeAll(pipe.writeEnd->get(), "before\n" + data + "after\n"); });
    char line[64];
    ASSERT_GT(input.readLine(line, sizeof line), 0);
    EXPECT_STREQ(line, "before\n");
    std::string got(data.size(), '\0');
    const size_t n = direct ? readInputStreamFile(file.get(), got.data(), got.size())
                            : std::fread(got.data(), 1, got.size(), file.get());
    EXPECT_EQ(n, data.size()) << direct;
    EXPECT_EQ(got, data) << direct;
    ASSERT_GT(input.readLine(line, sizeof line), 0);
    EXPECT_STREQ(line, "after\n") << direct;
    writer.join();
  }
}

TEST(InputStreamFile, DirectReaderStopsShortAtTheEndOfInput) {
  Pipe pipe;
  BufferedInputStream input(pipe.readEnd->get(), 4096);
  FileHandle file = openInputStreamFile(input);
  writeAll(pipe.writeEnd->get(), "abc");
  pipe.writeEnd->close();
  char got[16];
  EXPECT_EQ(readInputStreamFile(file.get(), got, sizeof got), 3u);
  EXPECT_EQ(std::string(got, 3), "abc");
  EXPECT_EQ(readInputStreamFile(file.get(), got, sizeof got), 0u);
}

}  // namespace
}  // namespace emberd
