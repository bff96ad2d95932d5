// emberd-admin: adds, resets, lists, deletes and disables the accounts of the Emberd daemon, and
// sets and shows their settings, working on its accounts file (and the settings file beside it)
// with the daemon's own locking and hashing, so that it can run while the daemon serves. The
// accounts file is the one beside the daemon's configuration file
// (/etc/Emberd/config, the environment variable EmberdConfig, or --config FILE).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "AdminCommands.h"
#include "config/Config.h"
#include "config/ConfigText.h"
#include "foundation/BuildConstants.h"
#include "foundation/FileHandle.h"

namespace emberd {
namespace {

constexpr const char* kUsage =
    "usage: emberd-admin [--config FILE] COMMAND\n"
    "  add ID EMAIL [--mail]  make an account; print its password (or mail it)\n"
    "  reset ID [--mail]      give an account a new password (enables it again)\n"
    "  list                   every account: ID, state (enabled, disabled, old-hash), address\n"
    "  delete ID              remove an account\n"
    "  disable ID             keep an account from logging in until it is reset\n"
    "  set ID KEY=VALUE...    change settings of an account (all or, if one is wrong, none)\n"
    "  set --anonymous KEY=VALUE...  the same for anonymous use\n"
    "  show ID | --anonymous  the settings, and the discs written this day and month\n"
    "Settings: admin=on|off priority=0-9 (5) max_priority=0-9 (9) discs_per_day=N\n"
    "  discs_per_month=N copies_per_job=N mb_per_session=N (0: no limit, the default)\n"
    "  notify=on|off (off: no mail when a job ends)\n"
    "Exit status: 0 done, 1 failed (the message says why), 2 wrong command line.\n";

int usage(FILE* stream, int status) {
  std::fputs(kUsage, stream);
  return status;
}

/// The accounts file beside the configuration file `configFile`, as the daemon finds it.
void useConfigFile(const std::string& configFile) {
  std::string::size_type slash = configFile.rfind('/');
  std::string accountsFile =
      (slash == std::string::npos ? std::string() : configFile.substr(0, slash + 1)) + "accounts";
  replaceText(config.accountsFile, accountsFile.c_str());
  replaceText(config.configFile, configFile.c_str());
}

/// The daemon's home directory (where its job history is, which `show` counts the use from)
/// from the homeDir line of the configuration file; nothing else of the file is read, and a
/// file that cannot be read leaves the default.
void readHomeDirectory() {
  if (config.configFile == nullptr) return;
  FileHandle file = openFile(config.configFile->cString(), "re");
  if (!file) return;
  char line[4096];
  while (std::fgets(line, sizeof line, file.get())) {
    String key;
    String value;
    splitConfigLine(line, key, value);
    if (key.equals("homeDir") && value.length() > 0) replaceText(config.homeDir, value.cString());
  }
}

int run(int argc, char** argv) {
  std::vector<std::string> words;
  bool mail = false;
  bool anonymous = false;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") return usage(stdout, 0);
    if (argument == "--version") {
      std::printf("emberd-admin %s\n", kVersion);
      return 0;
    }
    if (argument == "--mail") {
      mail = true;
    } else if (argument == "--anonymous") {
      anonymous = true;
    } else if (argument == "--config" && i + 1 < argc) {
      useConfigFile(argv[++i]);
    } else if (argument.rfind("-", 0) == 0) {
      std::fprintf(stderr, "emberd-admin: unknown option %s\n", argument.c_str());
      return usage(stderr, AdminCommands::kUsage);
    } else {
      words.push_back(argument);
    }
  }
  readHomeDirectory();
  AdminCommands commands(stdout, stderr);
  int status = commands.run(words, mail, anonymous);
  if (status == AdminCommands::kUsage) usage(stderr, status);
  return status;
}

}  // namespace
}  // namespace emberd

int main(int argc, char** argv) { return emberd::run(argc, argv); }
