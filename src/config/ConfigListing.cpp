// The daemon's own listing of its configuration, written as the default configuration file
// when none exists and shown as the configuration page; and the default greeting and
// reservation message files of the configuration directory.
#include "config/ConfigListing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "config/Config.h"

namespace emberd {

namespace {

constexpr char kSampleEMail[] = "burn-admin@example.org";
constexpr char kSampleLogoURL[] = "http://www.example.org/logo.png";
constexpr char kSampleListenAddress[] = "192.0.2.10";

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

// Joins the entries with the separator that parseDeviceList splits at: "0,3,0" and "1,4,0" give
// "0,3,0;1,4,0". An empty table becomes "auto", which parseDeviceList accepts as a list that adds
// nothing.
std::string deviceList(String* const table[], int count) {
  if (count == 0) return "auto";
  std::string joined;
  for (int i = 0; i < count; ++i) {
    if (i > 0) joined += ";";
    joined += table[i]->cString();
  }
  return joined;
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

// Walks the configuration once for both forms; the order of the calls is the order of the lines.
// Registered items are fetched through their ConfigKey constants, the other settings straight from
// the members. Only the listing is changed, and it must outlive the call. The texts dereferenced
// without a test, such as `group`, `exportDir` or `organization`, must be set before this runs.
void Config::listConfig(ConfigListing& listing) const {
  listing.addSection("# 1. Features");
  listing.addFlag("audioCDSupport", getActiveBoolean(key::audioCDSupport));
  listing.addFlag("burnProof", burnProof);
  listing.addFlag("cdrdao", getActiveBoolean(key::cdrdao));
  listing.addFlag("copySupport", copySupport);
  listing.addFlag("imageOnTheFly", imageOnTheFly);
  listing.addFlag("laser", laser);
  listing.addFlag("MP3decoding", MP3decoding);
  listing.addFlag("simulation", getActiveBoolean(key::simulation));
  listing.addFlag("verify", verify);

  listing.addSection("# 2. Server");
  // The account names go into the file only; the page leaves them out.
  if (!listing.isHtml()) {
    listing.addString("group", group->cString());
    listing.addString("user", user->cString());
  }
  listing.addInt("portNo", getActiveInt(key::portNo));
  listing.addInt("statusPortNo", statusPortNo);
  // Unset, the ports listen on every interface.
  if (listenAddress) {
    listing.addString("listenAddress", listenAddress->cString());
  } else {
    // Commented out, so the sample shows the syntax while a file read back still leaves the
    // address unset.
    listing.addString("#listenAddress", kSampleListenAddress);
  }
  // Listed only when the TLS port is on, so that the listing of a plain server stays as it was;
  // the key's path is not shown on the page.
  if (tlsPortNo != 0) {
    listing.addInt("tlsPortNo", tlsPortNo);
    if (tlsCertificate) listing.addString("tlsCertificate", tlsCertificate->cString());
    if (tlsKey && !listing.isHtml()) listing.addString("tlsKey", tlsKey->cString());
  }
  listing.addInt("maxOpenConnections", maxOpenConnections);
  listing.addInt("idleTimeout", idleTimeout);

  listing.addSection("# 3. Directories");
  listing.addString("exportDir", exportDir->cString());
  listing.addString("homeDir", homeDir->cString());
  listing.addString("logDir", logDir->cString());
  listing.addInt("maxLineDumps", maxLineDumps);
  listing.addInt("maxLineDumpsPerConnection", maxLineDumpsPerConnection);
  listing.addString("spoolDir", spoolDir->cString());

  listing.addSection("# 4. Cache");
  listing.addInt("maxMBytesInSpoolDir", maxMBytesInSpoolDir);
  listing.addInt("maxMBytesPerSession", maxMBytesPerSession);
  listing.addString("maxOpenSessions", "auto");
  listing.addInt("reservedMBytes", reservedMBytes);

  listing.addSection("# 5. CD-ROM(s) and CD-writer(s)");
  // The temporary string lives until the end of the statement, and addString appends its
  // characters to the listing's own text, so the pointer is not used after it dies.
  listing.addString("CDROMs", deviceList(CDROMs, nCDROMs).c_str());
  listing.addString("CDwriters", deviceList(CDwriters, nWriters).c_str());
  listing.addInt("defaultSpeed", defaultSpeed);
  listing.addInt("maxSpeed", maxSpeed);

  listing.addSection("# 6. Programs");
  // Key text and value both come from the same constant, so a line cannot show one program's path
  // under another's name.
  for (ConfigKey item :
       {key::cdrdaoPath, key::cdrecordPath, key::DVDplusRW_formatPath, key::growisofsPath,
        key::mkisofsPath, key::mpg123Path, key::ogg123Path, key::soxPath}) {
    listing.addString(item.name(), getActiveValue(item).cString());
  }

  listing.addSection("# 7. Options");
  listing.addFlag("anonymousUse", anonymousUse);
  listing.addString("cdrecordArgs", cdrecordArgs->cString());
  // This line and the next are fixed examples, not the values in force; the leading '#' keeps them
  // comments.
  listing.addString("#debug", "Process,Server::noDisc()");
  listing.addString("#defaultFilesDir", "/etc/Emberd/default_files");
  listing.addFlag("ejectOnDone", ejectOnDone);
  listing.addFlag("ejectOnReservation", ejectOnReservation);
  // A null pointer means not set. The file then gets a commented sample instead of an empty value,
  // as for `logoURL` below.
  if (eMailOnError) {
    listing.addString("eMailOnError", eMailOnError->cString());
  } else {
    listing.addString("#eMailOnError", kSampleEMail);
  }
  listing.addInt("logLevel", logLevel);
  if (logoURL) {
    listing.addString("logoURL", logoURL->cString());
  } else {
    listing.addString("#logoURL", kSampleLogoURL);
  }
  listing.addInt("maxCopies", maxCopies);
  listing.addString("organization", organization->cString());
  listing.addFlag("removeSessions", removeSessions);
  listing.addFlag("showConfig", showConfig);
  listing.addFlag("showUsers", showUsers);
  listing.addInt("waitForCD", waitForCD);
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
