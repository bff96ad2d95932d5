// The check of the configuration before the daemon starts (Emberd --check-config): the checks
// of reload run one by one, so that an administrator sees every problem at once instead of
// one per restart. (The daemon adds the TLS files, which the start loads before any reload.)
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <vector>

#include "config/Config.h"
#include "foundation/FilePath.h"

namespace emberd {

namespace {

using Problems = std::vector<std::unique_ptr<Exception>>;

/// Runs one check and keeps what it throws.
void collect(Problems& problems, const std::function<void()>& check) {
  try {
    check();
  } catch (Exception* e) {
    problems.emplace_back(e);
  }
}

}  // namespace

Problems Config::findProblems() {
  Problems problems;
  setError(nullptr);  // the reading before main already stored the first bad line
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
  collect(problems, [&] { checkValueRelations(); });
  const struct {
    const char* key;
    const String* path;
  } directories[] = {{"homeDir", homeDir}, {"logDir", logDir}, {"spoolDir", spoolDir}};
  for (const auto& directory : directories) {
    collect(problems, [&] { checkDirectoryExists(directory.key, directory.path); });
  }
  findToolProblems(problems);
  if (uid != 0) {
    collect(problems, [&] { checkConfigDirectory(); });
    collect(problems, [&] { checkAccountsFile(); });
    // A missing directory is reported once, above, not again as unwritable.
    if (pathExists(logDir->cString())) collect(problems, [&] { checkLogDirectory(); });
    if (pathExists(spoolDir->cString())) collect(problems, [&] { checkSpoolDirectory(); });
  }
  collect(problems, [&] { computeOpenSessions(); });
  return problems;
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
