// AccountSettingsFile: reading one line of the settings file, and each change as a new file that
// replaces the old one, under the mutex and the file lock.
#include "daemon/AccountSettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "config/Config.h"
#include "daemon/AccountsFileLock.h"
#include "foundation/Descriptor.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/ReplacementFile.h"

namespace emberd {

AccountSettingsFile accountSettings;

namespace {

constexpr const char* kHeader =
    "# Settings of the accounts of Emberd, written by emberd-admin: \"ID: KEY=VALUE ...\";\n"
    "# the line \": KEY=VALUE ...\" holds the settings of anonymous use.\n";

std::string accountsPath() { return config.accountsFile ? config.accountsFile->cString() : ""; }

/// The ID of a settings line and the text after its ":"; false for a comment or a line
/// without ":".
bool splitLine(const std::string& line, std::string& id, std::string& text) {
  if (line.empty() || line[0] == '#') return false;
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  id = line.substr(0, colon);
  text = line.substr(colon + 1);
  return true;
}

/// `id` as the accounts file has it: every ":" replaced by "_".
std::string cleanID(const std::string& id) {
  std::string clean = id;
  for (char& c : clean) {
    if (c == ':') c = '_';
  }
  return clean;
}

/// Creates the settings file when there is none (mode 0600, owned as the accounts file is, so
/// that the daemon can read what emberd-admin running as root made), so that it can be locked.
void createIfMissing(const std::string& path) {
  Descriptor created(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!created) {
    if (errno == EEXIST) return;
    throw new Exception("Cannot create %s.", path.c_str());
  }
  struct stat accountsStatus;
  if (stat(accountsPath().c_str(), &accountsStatus) == 0 &&
      (accountsStatus.st_uid != geteuid() || accountsStatus.st_gid != getegid())) {
    if (fchown(created.get(), accountsStatus.st_uid, accountsStatus.st_gid) != 0) {
      log.printf(3, "AccountSettingsFile: the new settings file keeps its creator as owner");
    }
  }
  const std::string header(kHeader);
  if (write(created.get(), header.data(), header.size()) != static_cast<ssize_t>(header.size())) {
    throw new Exception("Cannot write to %s.", path.c_str());
  }
}

}  // namespace

std::string AccountSettingsFile::path() { return accountsPath() + ".settings"; }

AccountSettings AccountSettingsFile::read(const std::string& id) {
  const std::string file = path();
  const std::string wanted = cleanID(id);
  std::ifstream input(file);
  AccountSettings settings;
  if (!input) {
    if (access(file.c_str(), F_OK) != 0 && errno == ENOENT) return settings;
    throw new Exception("Cannot open %s.", file.c_str());
  }
  std::string line;
  for (int number = 1; std::getline(input, line); ++number) {
    std::string lineID;
    std::string text;
    if (splitLine(line, lineID, text) && lineID == wanted) {
      return settingsOfLine(text, number);
    }
  }
  return settings;
}

void AccountSettingsFile::change(const std::string& id,
                                 const std::function<void(AccountSettings&)>& edit) {
  const std::string clean = cleanID(id);
  rewrite(clean, [&](const std::string* oldText, int number) {
    AccountSettings settings = oldText ? settingsOfLine(*oldText, number) : AccountSettings();
    edit(settings);
    settings.checkConsistent();
    if (clean == kAnonymous && settings.admin) {
      throw new Exception("admin is for accounts: anonymous use cannot administer the station");
    }
    const std::string text = settings.storedText();
    return text.empty() ? std::string() : clean + ": " + text;
  });
}

void AccountSettingsFile::write(const std::string& id, const AccountSettings& settings) {
  change(id, [&](AccountSettings& stored) { stored = settings; });
}

bool AccountSettingsFile::remove(const std::string& id) {
  const std::string file = path();
  if (access(file.c_str(), F_OK) != 0) return false;
  return rewrite(cleanID(id), [](const std::string*, int) { return std::string(); });
}

AccountSettings AccountSettingsFile::settingsOfLine(const std::string& text, int number) {
  AccountSettings settings;
  try {
    settings.setAll(text);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    throw new Exception("error in %s: line %d: %s", path().c_str(), number,
                        owned->message.cString());
  }
  return settings;
}

bool AccountSettingsFile::rewrite(const std::string& id, const LineChange& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string file = path();
  createIfMissing(file);
  AccountsFileLock fileLock(file.c_str());
  std::ifstream input(file);
  if (!input) throw new Exception("Cannot open %s.", file.c_str());
  std::ostringstream content;
  bool found = false;
  std::string old;
  for (int number = 1; std::getline(input, old); ++number) {
    std::string oldID;
    std::string text;
    if (!splitLine(old, oldID, text) || oldID != id) {
      content << old << '\n';
    } else if (!found) {  // a second line of the ID, which no rewrite writes, goes
      found = true;
      const std::string line = change(&text, number);
      if (!line.empty()) content << line << '\n';
    }
  }
  if (!found) {
    const std::string line = change(nullptr, 0);
    if (line.empty()) return false;  // nothing to write
    content << line << '\n';
  }

  struct stat status;
  const bool known = stat(file.c_str(), &status) == 0;
  // A temporary that a crash left in the middle of a replacement is in the way of this one.
  const std::string temporary = file + ".new";
  unlink(temporary.c_str());
  ReplacementFile replacement(file.c_str(), temporary.c_str(),
                              known ? (status.st_mode & 07777) : 0600);
  if (!replacement) throw new Exception("Cannot create %s.", temporary.c_str());
  if (known && (status.st_uid != geteuid() || status.st_gid != getegid()) &&
      fchown(fileno(replacement.get()), status.st_uid, status.st_gid) != 0) {
    log.printf(3, "AccountSettingsFile: the new settings file keeps its creator as owner");
  }
  const std::string bytes = content.str();
  const bool written =
      std::fwrite(bytes.data(), 1, bytes.size(), replacement.get()) == bytes.size();
  if (!written || !replacement.commit(true)) {
    throw new Exception("Cannot write to %s.", file.c_str());
  }
  return found;
}

bool isAdministrator(const std::string& account) {
  if (account.empty()) return false;
  try {
    return accountSettings.read(account).admin;
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    log.write(1, emptyString + "isAdministrator: " + owned->message);
    return false;
  }
}

}  // namespace emberd
