// Accounts: finding, checking, adding, changing, disabling and removing accounts in the accounts
// file; each change is a new file that replaces the old one, made under the mutex and the file
// lock.
#include "daemon/Accounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "config/Config.h"
#include "daemon/AccountsFileLock.h"
#include "daemon/PasswordHash.h"
#include "foundation/Descriptor.h"
#include "foundation/Exception.h"
#include "foundation/FileHandle.h"
#include "foundation/Log.h"

namespace emberd {

Accounts accounts;

namespace {

constexpr int kLineSize = 1024;  // lines are read in pieces of at most 1023 characters

/// `text` with every ":" replaced by "_", so that no field can split an account line.
String withoutColons(const char* text) {
  StringBuffer buffer(text ? text : "");
  for (int i = 0; i < buffer.length(); ++i) {
    if (buffer.charAt(i) == ':') buffer.setCharAt(i, '_');
  }
  return String(buffer);
}

const char* accountsPath() { return config.accountsFile ? config.accountsFile->cString() : ""; }

using File = FileHandle;
constexpr const char* kDisabledMark = "!";  // before the hash of a disabled account

/// One parsed account line: ID, hash and address, all non-empty. A line beginning with "#"
/// is a comment, never an account, in look-ups as in rewrites.
struct AccountLine {
  char id[kLineSize];
  char hash[kLineSize];
  char email[kLineSize];

  bool parse(const char* line) {
    return line[0] != '#' &&
           std::sscanf(line, "%1023[^:]:%1023[^:]:%1023[^:\n]", id, hash, email) == 3;
  }
};

/// Reads a piece of a line as fgets does, up to and including its line feed or size - 1
/// bytes, NUL-terminated; returns the bytes read, 0 at the end of the file. A NUL byte in a
/// damaged file is one of them: it neither ends the piece nor hides the line feed after it.
size_t readPiece(FILE* file, char* piece, size_t size) {
  size_t length = 0;
  while (length + 1 < size) {
    const int ch = std::getc(file);
    if (ch == EOF) break;
    piece[length++] = static_cast<char>(ch);
    if (ch == '\n') break;
  }
  piece[length] = '\0';
  return length;
}

/// Whether a piece of `length` bytes ends its line, so that the next piece begins one.
bool endsLine(const char* piece, size_t length) { return length > 0 && piece[length - 1] == '\n'; }

/// Whether the file's last line lacks its line feed (a hand edit, a cut-off write): a line
/// appended to it would merge with it. Leaves the file positioned at its end.
bool lastLineIsOpen(FILE* file) {
  bool open = false;
  if (std::fseek(file, -1, SEEK_END) == 0) {
    int last = std::fgetc(file);
    open = last != EOF && last != '\n';
  }
  std::fseek(file, 0, SEEK_END);
  return open;
}

void copyCut(char* out, const char* text, int size) {
  std::strncpy(out, text, size - 1);
  out[size - 1] = '\0';
}

}  // namespace

void Accounts::getByID(const char* id, char* hashOut, char* emailOut, int size) {
  std::lock_guard<std::mutex> lock(mutex_);
  AccountsFileLock fileLock(accountsPath());
  getByIDLocked(withoutColons(id), hashOut, emailOut, size);
}

void Accounts::getByIDLocked(const String& id, char* hashOut, char* emailOut, int size) {
  if (size < kMinFieldSize) throw new Exception("Accounts::getByID: size = %d.", size);
  hashOut[0] = '\0';
  emailOut[0] = '\0';
  FileHandle file = openFile(accountsPath(), "re");
  if (!file) throw new Exception("Cannot open %s.", accountsPath());
  char line[kLineSize];
  AccountLine account;
  bool lineStart = true;  // the rest of an overlong line is never an account
  while (size_t length = readPiece(file.get(), line, sizeof line)) {
    if (lineStart && account.parse(line) && id.equals(account.id)) {
      copyCut(hashOut, account.hash, size);
      copyCut(emailOut, account.email, size);
      return;
    }
    lineStart = endsLine(line, length);
  }
}

void Accounts::add(const char* id, const char* hash, const char* email) {
  std::lock_guard<std::mutex> lock(mutex_);
  AccountsFileLock fileLock(accountsPath());
  String cleanID = withoutColons(id);
  char storedHash[kLineSize];
  char storedEmail[kLineSize];
  getByIDLocked(cleanID, storedHash, storedEmail, kLineSize);
  if (storedHash[0] != '\0') throw new Exception("ID already in use.");
  FileHandle file = openFile(accountsPath(), "a+e");
  if (!file) throw new Exception("Cannot write to the accounts file.");
  String cleanHash = withoutColons(hash);
  String cleanEmail = withoutColons(email);
  std::fprintf(file.get(), "%s%s:%s:%s\n", lastLineIsOpen(file.get()) ? "\n" : "",
               cleanID.cString(), cleanHash.cString(), cleanEmail.cString());
  if (std::fclose(file.release()) != 0) throw new Exception("Cannot write to the accounts file.");
}

String Accounts::check(const char* id, const char* password) {
  String hash;
  const char* refusal = verify(id, password, hash);
  if (refusal != nullptr) throw new Exception("%s", refusal);
  return hash;
}

const char* Accounts::verify(const char* id, const char* password, String& hashOut) {
  std::lock_guard<std::mutex> lock(mutex_);
  AccountsFileLock fileLock(accountsPath());
  String cleanID = withoutColons(id);
  char storedHash[kLineSize];
  char storedEmail[kLineSize];
  getByIDLocked(cleanID, storedHash, storedEmail, kLineSize);
  if (storedHash[0] == '\0') return "Unknown user.";
  if (isDisabled(storedHash)) return "Account disabled.";
  if (!passwordMatches(password, storedHash)) return "Invalid password.";
  hashOut = String(storedHash);
  if (!isLegacyHash(storedHash)) return nullptr;

  // The password is known to be right only now: the moment to store it in the strong form.
  try {
    String strong = hashPassword(password);
    replaceHashLocked(cleanID, strong);
    log.write(2, emptyString + "Accounts: the password of <" + cleanID + "> is rehashed");
    hashOut = strong;
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    log.write(1, emptyString + "Accounts: cannot rehash the password of <" + cleanID +
                     ">: " + owned->message);
  }
  return nullptr;
}

bool Accounts::changePassword(const char* id, const char* hash) {
  std::lock_guard<std::mutex> lock(mutex_);
  AccountsFileLock fileLock(accountsPath());
  return replaceHashLocked(withoutColons(id), withoutColons(hash));
}

bool Accounts::remove(const char* id) {
  std::lock_guard<std::mutex> lock(mutex_);
  AccountsFileLock fileLock(accountsPath());
  return rewriteAccounts(withoutColons(id), emptyString);
}

bool Accounts::disable(const char* id) {
  std::lock_guard<std::mutex> lock(mutex_);
  AccountsFileLock fileLock(accountsPath());
  String cleanID = withoutColons(id);
  char storedHash[kLineSize];
  char storedEmail[kLineSize];
  getByIDLocked(cleanID, storedHash, storedEmail, kLineSize);
  if (storedHash[0] == '\0') return false;
  if (isDisabled(storedHash)) return true;
  return replaceHashLocked(cleanID, String(&(emptyString + kDisabledMark + storedHash)));
}

std::vector<Accounts::Entry> Accounts::list() {
  std::lock_guard<std::mutex> lock(mutex_);
  AccountsFileLock fileLock(accountsPath());
  File file(std::fopen(accountsPath(), "re"));
  if (!file) throw new Exception("Cannot open %s.", accountsPath());
  std::vector<Entry> entries;
  char line[kLineSize];
  AccountLine account;
  bool lineStart = true;
  while (size_t length = readPiece(file.get(), line, sizeof line)) {
    if (lineStart && account.parse(line)) {
      entries.push_back({account.id, account.hash, account.email});
    }
    lineStart = endsLine(line, length);
  }
  return entries;
}

bool Accounts::isDisabled(const char* hash) { return hash[0] == kDisabledMark[0]; }

bool Accounts::replaceHashLocked(const String& id, const String& hash) {
  char storedHash[kLineSize];
  char storedEmail[kLineSize];
  getByIDLocked(id, storedHash, storedEmail, kLineSize);
  if (storedHash[0] == '\0') return false;
  String line(&(emptyString + id + ":" + hash + ":" + storedEmail + "\n"));
  return rewriteAccounts(id, line);
}

bool Accounts::rewriteAccounts(const String& id, const String& replacement) {
  String path(accountsPath());
  FileHandle input = openFile(path.cString(), "re");
  if (!input) throw new Exception("Cannot open %s.", path.cString());
  String newPath(&(emptyString + path + ".new"));
  // The copy holds password hashes: it gets the mode of the file it replaces, never more,
  // and its owner and group (emberd-admin runs as root; the daemon must still read the file).
  struct stat status;
  bool known = fstat(fileno(input.get()), &status) == 0;
  mode_t mode = known ? (status.st_mode & 07777) : 0600;
  Descriptor created(::open(newPath.cString(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  File output(created ? fdopen(created.get(), "w") : nullptr);
  if (!output) throw new Exception("Cannot create %s.", newPath.cString());
  int fd = created.release();  // the stream owns the descriptor now
  if (known && (status.st_uid != geteuid() || status.st_gid != getegid())) {
    // Only root can give the copy away; anyone else writes a file of their own, as before.
    if (fchown(fd, status.st_uid, status.st_gid) != 0) {
      log.printf(3, "Accounts: the new accounts file keeps its creator as owner");
    }
  }
  bool found = false;
  bool failed = false;
  char line[kLineSize];
  AccountLine account;
  bool lineStart = true;
  bool replacing = false;  // inside the account line of `id`, which goes as a whole
  while (size_t length = readPiece(input.get(), line, sizeof line)) {
    // Only the account line itself is replaced: a damaged line that starts with the same ID
    // (an empty field, a missing one) is no account and stays as it is, as in every look-up.
    bool isAccountOfID = lineStart && account.parse(line) && id.equals(account.id);
    const char* text = line;
    size_t textLength = length;
    if (isAccountOfID || replacing) {
      text = isAccountOfID ? replacement.cString() : "";
      textLength = std::strlen(text);
    }
    if (isAccountOfID) replacing = found = true;
    lineStart = endsLine(line, length);
    if (lineStart) replacing = false;
    if (std::fwrite(text, 1, textLength, output.get()) != textLength) failed = true;
  }
  if (std::ferror(input.get())) failed = true;
  // On disk before the rename, so that a crash leaves the old file or the whole new one.
  if (std::fflush(output.get()) != 0 || fsync(fileno(output.get())) != 0) failed = true;
  if (std::fclose(output.release()) != 0) failed = true;
  if (failed || std::rename(newPath.cString(), path.cString()) != 0) {
    ::unlink(newPath.cString());
    throw new Exception("Cannot write to the accounts file.");
  }
  return found;
}

}  // namespace emberd
