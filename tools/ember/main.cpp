// ember: the command-line client of the Emberd CD/DVD writing server.
#include <iostream>
#include <string>
#include <vector>

#include "ClientError.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    (void)arguments;
    std::cerr << "ember: not ready yet\n";
    return static_cast<int>(emberd::ember::ExitStatus::usage);
}
