// The command-line client against the real daemon and the drive simulator: status, a data
// CD burnt from a directory tree, and a refusal the server's greeting announces.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/DaemonFixture.h"

namespace emberd {
namespace {

namespace fs = std::filesystem;
using testing::DaemonTest;

struct EmberRun {
    int status = -1;
    std::string output;
};

/// Runs build/bin/ember with `arguments` against the test's daemon; standard output and error
/// together, standard input from /dev/null.
EmberRun runEmber(int port, std::vector<std::string> arguments) {
    char pattern[] = "/tmp/ember-output-XXXXXX";
    const int out = ::mkstemp(pattern);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::setenv("EMBER_HOST", "127.0.0.1", 1);
        ::setenv("EMBER_PORT", std::to_string(port).c_str(), 1);
        ::unsetenv("EMBER_USER");
        const std::string program = std::string(EMBERD_BIN_DIR) + "/ember";
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    EmberRun run;
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream file(pattern);
    run.output.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    ::close(out);
    ::unlink(pattern);
    return run;
}

/// Puts a blank CD-R into the simulated writer, so that a burn does not wait for a medium.
void insertBlankDisc(const fs::path& simDir) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("EMBERD_SIM_DIR", simDir.c_str(), 1);
        const std::string program = std::string(EMBERD_BIN_DIR) + "/drivesim";
        ::execl(program.c_str(), program.c_str(), "insert", "drive1", "cd-r", nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class EmberTest : public DaemonTest {
 protected:
    // The disc is put in before the burn, so the tray stays closed; a burn that found no
    // medium would otherwise wait ten minutes for one.
    std::vector<std::string> extraConfig() const override {
        return {"waitForCD=1", "ejectOnReservation=off"};
    }
};

TEST_F(EmberTest, StatusShowsTheServer) {
    const EmberRun run = runEmber(port, {"status"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Emberd"), std::string::npos) << run.output;
}

TEST_F(EmberTest, BurnsADirectoryTree) {
    const fs::path data = tree.root / "upload" / "My Files";
    fs::create_directories(data / "sub");
    std::ofstream(data / "a.txt") << "hello";
    std::ofstream(data / "sub" / "b.txt") << std::string(10000, 'b');
    insertBlankDisc(tree.simDir);
    const EmberRun burn = runEmber(port, {"burn", data.string()});
    EXPECT_EQ(burn.status, 0) << burn.output;
    EXPECT_NE(burn.output.find("disc written"), std::string::npos) << burn.output;
    EXPECT_NE(burn.output.find("writing"), std::string::npos) << burn.output;
}

TEST_F(EmberTest, RefusesMoreCopiesThanTheServerWrites) {
    const EmberRun run = runEmber(port, {"burn", "--copies", "50", tree.root.string()});
    EXPECT_EQ(run.status, 4) << run.output;
}

}  // namespace
}  // namespace emberd
