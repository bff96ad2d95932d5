// The About page: product and version, the credits, the translators (from the translation
// tables) and the versions of the external tools the daemon found at start.
#include <memory>

#include "config/Config.h"
#include "foundation/BuildConstants.h"
#include "web/HTTPServer.h"
#include "web/Status.h"

namespace emberd {

namespace {

// Page texts are translation keys, so that a German page is German throughout.
constexpr const char* kCredits = "<i18n>Built on the standard CD and DVD tools</i18n>";
constexpr const char* kCreditsHome = "https://www.gnu.org/";
constexpr const char* kMpg123Home = "https://www.mpg123.de/";
constexpr const char* kOgg123Home = "https://xiph.org/vorbis/";
constexpr const char* kSoxHome = "https://sourceforge.net/projects/sox/";
constexpr const char* kMkisofsHome = "https://sourceforge.net/projects/cdrtools/";
constexpr const char* kCdrecordHome = "https://sourceforge.net/projects/cdrtools/";

/// A version text as found by the tool probes; escaped, since it is a tool's own output.
String versionOf(const String* version) {
  return HTTPServer::escapeHTML(version ? *version : String());
}

bool hasText(const String* text) { return text != nullptr && text->length() > 0; }

String link(const char* home, const String& text) {
  return String(&(emptyString + "<a href=\"" + home + "\">" + text + "</a>"));
}

/// A version the way the page shows it: the leading "from" of "from vorbis-tools 1.4.2" is a
/// word of the page and is translated, the rest is the tool's own.
String shownVersion(const String* version) {
  String escaped = versionOf(version);
  if (!escaped.startsWith("from ")) return escaped;
  std::unique_ptr<String> rest(escaped.substring(5));
  return String(&(emptyString + "<i18n>from</i18n> " + *rest));
}

/// A row for an audio tool, which is listed only when its version was found.
void addAudioToolRow(String& rows, const char* name, const char* home, const String* version) {
  if (!hasText(version)) return;
  rows + "<tr><td>" + link(home, String(name)) + " " + shownVersion(version) + "</td></tr>\n";
}

String toolRows() {
  const std::shared_ptr<const Config> values = config.snapshot();
  String& rows = emptyString + "";
  addAudioToolRow(rows, "mpg123", kMpg123Home, values->mpg123Version);
  addAudioToolRow(rows, "ogg123", kOgg123Home, values->ogg123Version);
  addAudioToolRow(rows, "sox", kSoxHome, values->soxVersion);
  rows + "<tr><td>" + link(kMkisofsHome, versionOf(values->mkisofsVersion)) + "</td></tr>\n";
  // The simulated writing tool of a test installation is our own.
  bool dummy = values->cdrecordVersion && values->cdrecordVersion->indexOf("Dummy") >= 0;
  rows + "<tr><td>" +
      link(dummy ? kProjectHome : kCdrecordHome, versionOf(values->cdrecordVersion)) +
      "</td></tr>\n";
  return String(&rows);
}

/// A framed table with a header row, laid out by the translation tables' colours.
String framedTable(const String& heading, const String& rows) {
  return String(&(emptyString +
                  "<table border=\"0\" cellspacing=\"0\" cellpadding=\"1\" width=\"100%\" "
                  "bgcolor=\"<i18n>colorTableGrid</i18n>\"><tr><td>\n" +
                  "<table border=\"0\" cellspacing=\"1\" cellpadding=\"4\" width=\"100%\">\n" +
                  "<tr bgcolor=\"<i18n>colorTableHeaderBackground</i18n>\"><th>" + heading +
                  "</th></tr>\n" + rows + "</table>\n</td></tr></table>\n"));
}

}  // namespace

String* Status::aboutPage() const {
  String translation = framedTable(String("<i18n>Translation</i18n>"),
                                   String("<tr><td><i18n>Translator(s)</i18n></td></tr>\n"));
  String tools = framedTable(
      String(&(emptyString + "<i18n>The local</i18n> " + kProductName + " <i18n>uses</i18n>\n")),
      toolRows());
  return &(emptyString +
           "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
           "\"http://www.w3.org/TR/html4/loose.dtd\">\n" +
           "<html>\n<head>\n<title>" + kProductName + " - <i18n>About</i18n></title>\n" +
           "</head>\n<body>\n" + "<table width=\"100%\" border=\"0\" cellpadding=\"8\">\n" +
           "<tr><td colspan=\"2\"><h1 align=\"center\">" + kProductName + " " + kVersion +
           "</h1>\n" + "<h2 align=\"center\"><a href=\"" + kCreditsHome + "\">" + kCredits +
           "</a></h2></td></tr>\n" + "<tr><td valign=\"top\" width=\"50%\">\n" + translation +
           "</td>\n<td valign=\"top\" width=\"50%\">\n" + tools + "</td></tr>\n" + "</table>\n" +
           "</body>\n" + "</html>\n");
}

}  // namespace emberd
