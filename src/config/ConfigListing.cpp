// The daemon's own listing of its configuration, written as the default configuration file
// when none exists and shown as the configuration page; and the default greeting and
// reservation message files of the configuration directory.
#include "config/ConfigListing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "config/Config.h"
#include "config/ConfigKeyTable.h"

namespace emberd {

namespace {

// Reads the input once, character by character, so the entities it inserts are not escaped again:
// R&D becomes R&amp;D, while an input of &lt; becomes &amp;lt; and shows on the page as typed.
std::string escapeHtml(const char* text) {
  std::string escaped;
  for (const char* next = text; *next; ++next) {
    switch (*next) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += *next;
    }
  }
  return escaped;
}

/// Writes the whole text to a new file of the given mode; false on any failure.
bool writeWholeFile(const char* path, const std::string& text, mode_t mode) {
  // O_TRUNC empties a file that already exists. The mode counts only when the file is created, and
  // the process's umask is taken off it.
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t written = 0;
  // write may accept fewer bytes than offered, so each round continues behind the bytes already
  // taken.
  while (written < text.size()) {
    ssize_t count = write(fd, text.data() + written, text.size() - written);
    // A signal arrived before anything was written; the same piece is tried again.
    if (count < 0 && errno == EINTR) continue;
    // Leaves `written` short of the size, which the final comparison turns into false.
    if (count <= 0) break;
    written += static_cast<size_t>(count);
  }
  // Closed after a failed write too, so the descriptor is not leaked. The result counts because
  // some file systems report a delayed write error only here.
  bool closed = close(fd) == 0;
  return written == text.size() && closed;
}

}  // namespace

// The title goes into both forms as it stands, without escaping, so pass fixed text only. In the
// file form it must begin with '#', as the titles in listConfig do; otherwise splitConfigLine
// would take the line for a key.
void ConfigListing::addSection(const char* title) {
  if (html_) {
    text_ += std::string("<h2>") + title + "</h2>\n";
  } else {
    text_ += std::string("\n") + title + "\n\n";
  }
}

// The file form writes the value unchanged, so a newline in it would end the entry early. A key
// that begins with '#' makes the whole line a comment for splitConfigLine, which is how listConfig
// shows an option that is not set.
void ConfigListing::addString(const char* key, const char* value) {
  if (html_) {
    text_ += escapeHtml(key) + " = " + escapeHtml(value) + "<br>\n";
  } else {
    text_ += std::string(key) + "=" + value + "\n";
  }
}

void ConfigListing::addInt(const char* key, int number) {
  addString(key, std::to_string(number).c_str());
}

void Config::listConfig(ConfigListing& listing) const {
  const char* section = nullptr;
  for (const ConfigKeyTable::Entry& entry : ConfigKeyTable::entries()) {
    if (!entry.section) continue;
    if (!section || std::strcmp(section, entry.section) != 0) {
      section = entry.section;
      listing.addSection(section);
    }
    if ((entry.form & ConfigKeyTable::kFileOnly) && listing.isHtml()) continue;
    if ((entry.form & ConfigKeyTable::kOnlyWithTls) && tlsPortNo == 0) continue;
    std::optional<std::string> shown = entry.operations.show(*this);
    if (shown) {
      listing.addString(entry.name, shown->c_str());
    } else if (entry.sample) {
      listing.addString((std::string("#") + entry.name).c_str(), entry.sample);
    }
  }
}

// The text is complete in memory before the file is opened, so an exception while listing leaves
// the disk untouched. Failure to write is thrown as a pointer to a heap Exception.
void Config::writeDefaultConfigFile() const {
  ConfigListing listing(false);
  listing.addRaw("# Configuration of Emberd\n# See config.html for details\n\n");
  listConfig(listing);
  if (!writeWholeFile(configFile->cString(), listing.text(), 0644)) {
    throw new Exception("can't create configFile %s", configFile->cString());
  }
}

// The frame is added raw because it is markup, while the values between pass through addString and
// are escaped. The listing is local to the call and has to be built anew for each page.
String Config::getConfigPage() const {
  ConfigListing listing(true);
  listing.addRaw(
      "<html>\n<head><title>Configuration of Emberd</title></head><body>\n\n"
      "<h1># Configuration of Emberd</h1>\n\n");
  listConfig(listing);
  listing.addRaw("</body>\n</html>\n");
  return String(listing.text().c_str());
}

// The text names its own path, so whoever sees the greeting can tell which file to edit. An
// existing file is overwritten.
void Config::writeDefaultGreeting() const {
  std::string text = std::string("Welcome to Emberd.\n\nThis is the contents of ") +
                     greetingFile->cString() + ".\n";
  if (!writeWholeFile(greetingFile->cString(), text, 0644)) {
    throw new Exception("can't create %s", greetingFile->cString());
  }
}

// The names beginning with '$' are written literally; nothing is substituted here, so they must
// stay spelt as they are for whatever reads the file.
void Config::writeDefaultWaitForCD() const {
  std::string text = std::string(
                         "The CD-writer No. $writerNo ($writerType) was reserved for "
                         "$reservedMinutes minutes.\n"
                         "Please insert a CD-R(W) and wait until it is ejected!\n\n"
                         "This is the contents of ") +
                     waitForCDFile->cString() + ".\n";
  if (!writeWholeFile(waitForCDFile->cString(), text, 0644)) {
    throw new Exception("can't create %s", waitForCDFile->cString());
  }
}

}  // namespace emberd
