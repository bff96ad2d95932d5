// The check of the configuration before the daemon starts (Emberd --check-config): the checks
// of reload run one by one, so that an administrator sees every problem at once instead of
// one per restart. Both walk one list of checks, startChecks(); the check before a start leaves
// out only those that need the started daemon. (The daemon adds the TLS files, which the start
// loads before any reload.)
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <vector>

#include "config/Config.h"
#include "foundation/FilePath.h"

namespace emberd {

using Problems = std::vector<std::unique_ptr<Exception>>;

namespace {

/// Runs one check and keeps what it throws.
void collect(Problems& problems, const std::function<void()>& check) {
  try {
    check();
  } catch (Exception* e) {
    problems.emplace_back(e);
  }
}

}  // namespace

std::span<const Config::StartCheck> Config::startChecks() {
  static const StartCheck kChecks[] = {
      {"the file", [](Config& c) { c.readFile(); },
       [](Config& c, Problems& problems) { c.findLineProblems(problems); }},
      {"values that fit together", [](Config& c) { c.checkValueRelations(); },
       [](Config& c, Problems& problems) { collect(problems, [&] { c.checkValueRelations(); }); }},
      // Only the started daemon runs as its service user and group.
      {"the service ids", [](Config& c) { c.checkIds(); }, nullptr},
      {"the directories", [](Config& c) { c.checkDirectoriesExist(); },
       [](Config& c, Problems& problems) {
         const struct {
           const char* key;
           const String* path;
         } directories[] = {{"homeDir", c.homeDir}, {"logDir", c.logDir}, {"spoolDir", c.spoolDir}};
         for (const auto& directory : directories) {
           collect(problems, [&] { c.checkDirectoryExists(directory.key, directory.path); });
         }
       }},
      {"the tool commands", [](Config& c) { c.resolveToolPaths(); },
       [](Config& c, Problems& problems) { c.findToolProblems(problems); }},
      {"the permissions",
       [](Config& c) {
         if (c.uid != 0) c.checkPermissions();
       },
       [](Config& c, Problems& problems) {
         if (c.uid == 0) return;
         collect(problems, [&] { c.checkConfigDirectory(); });
         collect(problems, [&] { c.checkAccountsFile(); });
         // A missing directory is reported once, above, not again as unwritable.
         if (pathExists(c.logDir->cString())) collect(problems, [&] { c.checkLogDirectory(); });
         if (pathExists(c.spoolDir->cString())) {
           collect(problems, [&] { c.checkSpoolDirectory(); });
         }
       }},
      // These run the writing tools through the set-user-id copies the start makes.
      {"the tools and drives", [](Config& c) { c.checkDevicesAndTools(); }, nullptr},
      // The audio tools run as whoever runs the check, as they do for the daemon; they are
      // probed once everything before them passed, so that a missing one is told only once.
      {"the MP3 decoder",
       [](Config& c) {
         if (c.MP3decoding) c.probeMpg123();
       },
       [](Config& c, Problems& problems) {
         if (c.MP3decoding && problems.empty()) collect(problems, [&] { c.probeMpg123(); });
       }},
      {"the audio tools",
       [](Config& c) {
         if (c.getActiveBoolean(key::audioCDSupport)) c.checkAudioTools();
       },
       [](Config& c, Problems& problems) {
         if (c.getActiveBoolean(key::audioCDSupport) && problems.empty()) {
           collect(problems, [&] { c.checkAudioTools(); });
         }
       }},
      {"the session count", [](Config& c) { c.computeOpenSessions(); },
       [](Config& c, Problems& problems) { collect(problems, [&] { c.computeOpenSessions(); }); }},
  };
  return kChecks;
}

Problems Config::findProblems() {
  Problems problems;
  setError(nullptr);  // the reading before main already stored the first bad line
  for (const StartCheck& check : startChecks()) {
    if (check.beforeStart) check.beforeStart(*this, problems);
  }
  return problems;
}

/// Every line the file rejects, or the one error that kept it from being read at all.
void Config::findLineProblems(Problems& problems) {
  try {
    readFile();
  } catch (Exception* e) {
    // A file that could not be read or created has no line errors; otherwise the thrown error
    // is the first of them.
    std::unique_ptr<Exception> thrown(e);
    if (lineErrors_.empty()) problems.push_back(std::move(thrown));
  }
  for (const std::string& message : lineErrors_) {
    problems.push_back(std::make_unique<Exception>("%s", message.c_str()));
  }
}

/// The tool commands as reload resolves them. cdrecord, cdrdao and mkisofs need only be found:
/// the daemon runs them through the set-user-id copies it makes of them when it starts (cdrdao
/// and mkisofs keep their names when simulating, as in the tool discovery). The audio decoders
/// run as the service user and need only be found too.
void Config::findToolProblems(Problems& problems) {
  const struct {
    ConfigKey item;
    bool wanted;
    bool dummyWhenSimulating;
  } foundTools[] = {{key::cdrdaoPath, getActiveBoolean(key::cdrdao), false},
                    {key::cdrecordPath, true, true},
                    {key::mkisofsPath, true, false},
                    // The audio decoders need only be there when their tracks are accepted.
                    {key::mpg123Path, MP3decoding, false},
                    {key::ogg123Path, getActiveBoolean(key::audioCDSupport), false},
                    {key::soxPath, getActiveBoolean(key::audioCDSupport), false}};
  for (const auto& tool : foundTools) {
    if (!tool.wanted) continue;
    collect(problems, [&] {
      String resolved =
          resolvePlainTool(getActiveValue(tool.item).cString(), tool.dummyWhenSimulating);
      struct stat info;
      if (stat(resolved.cString(), &info) != 0) {
        throw new Exception("Cannot find %s.", resolved.cString());
      }
    });
  }
  for (ConfigKey item : {key::DVDplusRW_formatPath, key::growisofsPath}) {
    collect(problems, [&] { resolveItemTool(item, true, true); });
  }
  collect(problems,
          [&] { checkRunAsRoot(resolvePlainTool(setSchedulerPath->cString(), false).cString()); });
  if (verify) {
    collect(problems,
            [&] { checkRunAsRoot(resolvePlainTool(verifyPath->cString(), true).cString()); });
  }
}

}  // namespace emberd
