#include "daemon/Accounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "config/Config.h"
#include "foundation/Exception.h"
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

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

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

/// Whether a piece read with fgets ends its line, so that the next piece begins one.
bool endsLine(const char* piece) {
  size_t length = std::strlen(piece);
  return length > 0 && piece[length - 1] == '\n';
}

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
  getByIDLocked(withoutColons(id), hashOut, emailOut, size);
}

void Accounts::getByIDLocked(const String& id, char* hashOut, char* emailOut, int size) {
  if (size < kMinFieldSize) throw new Exception("Accounts::getByID: size = %d.", size);
  hashOut[0] = '\0';
  emailOut[0] = '\0';
  File file(std::fopen(accountsPath(), "re"));
  if (!file) throw new Exception("Cannot open %s.", accountsPath());
  char line[kLineSize];
  AccountLine account;
  bool lineStart = true;  // the rest of an overlong line is never an account
  while (std::fgets(line, sizeof line, file.get()) != nullptr) {
    if (lineStart && account.parse(line) && id.equals(account.id)) {
      copyCut(hashOut, account.hash, size);
      copyCut(emailOut, account.email, size);
      return;
    }
    lineStart = endsLine(line);
  }
}

void Accounts::add(const char* id, const char* hash, const char* email) {
  std::lock_guard<std::mutex> lock(mutex_);
  String cleanID = withoutColons(id);
  char storedHash[kLineSize];
  char storedEmail[kLineSize];
  getByIDLocked(cleanID, storedHash, storedEmail, kLineSize);
  if (storedHash[0] != '\0') throw new Exception("ID already in use.");
  File file(std::fopen(accountsPath(), "a+e"));
  if (!file) throw new Exception("Cannot write to the accounts file.");
  String cleanHash = withoutColons(hash);
  String cleanEmail = withoutColons(email);
  std::fprintf(file.get(), "%s%s:%s:%s\n", lastLineIsOpen(file.get()) ? "\n" : "",
               cleanID.cString(), cleanHash.cString(), cleanEmail.cString());
  if (std::fclose(file.release()) != 0) throw new Exception("Cannot write to the accounts file.");
}

void Accounts::check(const char* id, const char* hash) {
  std::lock_guard<std::mutex> lock(mutex_);
  char storedHash[kLineSize];
  char storedEmail[kLineSize];
  getByIDLocked(withoutColons(id), storedHash, storedEmail, kLineSize);
  if (storedHash[0] == '\0') throw new Exception("Unknown user.");
  if (!withoutColons(hash).equals(storedHash)) throw new Exception("Invalid password.");
}

void Accounts::changePassword(const char* id, const char* hash) {
  std::lock_guard<std::mutex> lock(mutex_);
  String cleanID = withoutColons(id);
  char storedHash[kLineSize];
  char storedEmail[kLineSize];
  getByIDLocked(cleanID, storedHash, storedEmail, kLineSize);
  if (storedHash[0] == '\0') return;
  String line(&(emptyString + cleanID + ":" + withoutColons(hash) + ":" + storedEmail + "\n"));
  rewriteAccounts(cleanID, line);
}

void Accounts::remove(const char* id) {
  std::lock_guard<std::mutex> lock(mutex_);
  rewriteAccounts(withoutColons(id), emptyString);
}

void Accounts::rewriteAccounts(const String& id, const String& replacement) {
  String path(accountsPath());
  File input(std::fopen(path.cString(), "re"));
  if (!input) throw new Exception("Cannot open %s.", path.cString());
  String newPath(&(emptyString + path + ".new"));
  // The copy holds password hashes: it gets the mode of the file it replaces, never more.
  struct stat status;
  mode_t mode = fstat(fileno(input.get()), &status) == 0 ? (status.st_mode & 07777) : 0600;
  int fd = ::open(newPath.cString(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  File output(fd >= 0 ? fdopen(fd, "w") : nullptr);
  if (!output) {
    if (fd >= 0) ::close(fd);
    throw new Exception("Cannot create %s.", newPath.cString());
  }
  bool failed = false;
  char line[kLineSize];
  AccountLine account;
  bool lineStart = true;
  bool replacing = false;  // inside the account line of `id`, which goes as a whole
  while (std::fgets(line, sizeof line, input.get()) != nullptr) {
    // Only the account line itself is replaced: a damaged line that starts with the same ID
    // (an empty field, a missing one) is no account and stays as it is, as in every look-up.
    bool isAccountOfID = lineStart && account.parse(line) && id.equals(account.id);
    const char* text = isAccountOfID ? replacement.cString() : replacing ? "" : line;
    if (isAccountOfID) replacing = true;
    lineStart = endsLine(line);
    if (lineStart) replacing = false;
    if (text[0] != '\0' && std::fputs(text, output.get()) == EOF) failed = true;
  }
  if (std::ferror(input.get())) failed = true;
  // The new accounts reach the disk before they replace the old ones.
  if (std::fflush(output.get()) != 0 || fsync(fileno(output.get())) != 0) failed = true;
  if (std::fclose(output.release()) != 0) failed = true;
  if (failed || std::rename(newPath.cString(), path.cString()) != 0) {
    ::unlink(newPath.cString());
    throw new Exception("Cannot write to the accounts file.");
  }
}

}  // namespace emberd
