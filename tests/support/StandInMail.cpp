// StandInMail: the script that stands in for the mail program, and the reading of what it recorded.
#include "support/StandInMail.h"

#include "support/TestFiles.h"

namespace emberd::test_support {

namespace {

// The check for "fail" comes last, so a failing run is recorded as well.
constexpr const char* kLastMessage =
    "#!/bin/sh\n"
    "dir=$(dirname \"$0\")\n"
    "printf '%s\\n' \"$@\" > \"$dir/args\"\n"
    "cat > \"$dir/body\"\n"
    "[ -e \"$dir/fail\" ] && exit 1\n"
    "exit 0\n";

// With body0 and body1 present the count is 2, so the next files are args2 and body2.
constexpr const char* kEveryMessage =
    "#!/bin/sh\n"
    "dir=$(dirname \"$0\")\n"
    "n=$(ls \"$dir\" | grep -c '^body')\n"
    "printf '%s\\n' \"$@\" > \"$dir/args$n\"\n"
    "cat > \"$dir/body$n\"\n";

}  // namespace

void writeStandInMail(const std::filesystem::path& directory, MailRecording recording) {
  writeScript(directory / "mail",
              recording == MailRecording::lastMessage ? kLastMessage : kEveryMessage);
}

}  // namespace emberd::test_support
