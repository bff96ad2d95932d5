// AccountSettingsFile: the file beside the accounts file that keeps each account's settings and
// those of anonymous use, shared by the daemon and emberd-admin.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "daemon/AccountSettings.h"

namespace emberd {

/// The settings file, "<accounts file>.settings": one line "ID: KEY=VALUE ..." for each account
/// with a setting that differs from the defaults, and the line ": KEY=VALUE ..." (no ID, which
/// no account can have) for anonymous use; lines starting with "#" are comments. The accounts
/// file itself keeps its format. A change writes a new file and renames it over the old one
/// (readers see one or the other, also after a crash), under an flock on the settings file
/// itself (AccountsFileLock, the accounts file's kind of lock) so that the daemon and
/// emberd-admin take turns; a new file gets mode 0600 and the owner of the accounts file, a
/// rewrite keeps both. An ID is given as the accounts file knows it (":" replaced by "_"); the
/// empty ID is anonymous use.
class AccountSettingsFile {
 public:
  /// The ID that stands for anonymous use.
  static constexpr const char* kAnonymous = "";

  /// The file's path, beside config.accountsFile.
  static std::string path();

  /// The settings of `id`: the defaults when it has no line or there is no file. Throws
  /// Exception* "error in FILE: line N: ..." when its line does not read (an unknown key, a
  /// bad value), and "Cannot open FILE." when the file is there but cannot be read.
  AccountSettings read(const std::string& id);
  /// Changes the settings of `id` by `edit`, all under the lock, so that two changes at the
  /// same time both count; the line is dropped when the result is the defaults. Throws
  /// Exception* (and changes nothing) when the stored line does not read, `edit` throws, the
  /// result is inconsistent (checkConsistent) or marks anonymous use `admin`, or the file
  /// cannot be written.
  void change(const std::string& id, const std::function<void(AccountSettings&)>& edit);
  /// change() to exactly `settings`.
  void write(const std::string& id, const AccountSettings& settings);
  /// Drops the line of `id`; whether there was one.
  bool remove(const std::string& id);

 private:
  /// The new line of an ID (empty: none) from its old text after the ":" (null when it had no
  /// line) and that line's number.
  using LineChange = std::function<std::string(const std::string* oldText, int number)>;

  /// The settings of a line's text; a text that does not read is the error of line `number`.
  static AccountSettings settingsOfLine(const std::string& text, int number);
  /// Rewrites the file with the line of `id` replaced as `change` says; returns whether there
  /// was a line of `id`. Writes nothing when there was none and none is to be added.
  bool rewrite(const std::string& id, const LineChange& change);

  std::mutex mutex_;
};

/// The process-wide settings file.
extern AccountSettingsFile accountSettings;

/// Whether `account` is marked `admin` in the settings file. False for anonymous use (an
/// empty ID) and when the settings cannot be read, which is logged.
bool isAdministrator(const std::string& account);

}  // namespace emberd
