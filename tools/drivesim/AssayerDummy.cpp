#include "AssayerDummy.h"

#include <unistd.h>

#include <climits>
#include <cstdio>

#include "SimSet.h"
#include "SimText.h"

namespace emberd {

namespace {

std::string ownDirectory() {
    char path[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    path[length] = '\0';
    return directoryName(path);
}

}  // namespace

AssayerDummy::AssayerDummy(std::vector<std::string> arguments) : args(std::move(arguments)) {}

int AssayerDummy::run() {
    SimSet set = SimSet::open();
    for (std::string& arg : args) {
        const DriveConfig* drive = set.find(arg);
        if (!drive) continue;
        DriveState state = set.load(*drive);
        if (!state.medium.present() || state.medium.blank()) {
            std::printf("error: no written disc in %s\nverify failed: no disc in %s\n", arg.c_str(), arg.c_str());
            return 1;
        }
        arg = set.imagePath(*drive);
    }
    std::string program = ownDirectory() + "/Assayer";
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    std::printf("verify failed: cannot run %s\n", program.c_str());
    return 127;
}

}  // namespace emberd
