// Fuzzes the translation of page texts: the input holds a translation table and a page,
// separated by the first NUL byte. The table becomes "messages_de" in the web root, beside a
// small fixed "messages" table, and the page is translated for a client accepting German
// (key matching, blanks around "=", backslash continuations, values at the end of the table,
// unclosed and nested tags, the limit of 1000 translations).

#include <cstring>

#include "FuzzSupport.h"
#include "config/Config.h"
#include "foundation/StringBuffer.h"
#include "web/AcceptLanguage.h"
#include "web/HTTPServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace emberd;
  const std::string& root = fuzz::scratchDirectory();
  static const bool prepared = [&] {
    replaceText(config.configDir, root.c_str());
    static const char fallback[] = "Projects = Projekte\nkey=\\\nvalue\nlast=";
    fuzz::writeFile(root + "/messages", reinterpret_cast<const uint8_t*>(fallback),
                    sizeof fallback - 1);
    return true;
  }();
  (void)prepared;

  const void* separator = memchr(data, '\0', size);
  size_t tableSize = separator ? static_cast<const uint8_t*>(separator) - data : size;
  fuzz::writeFile(root + "/messages_de", data, tableSize);
  std::string page =
      tableSize < size ? fuzz::asText(data + tableSize + 1, size - tableSize - 1) : "";

  AcceptLanguage languages;
  languages.add("de");
  StringBuffer buffer(page.c_str());
  HTTPServer::translate(languages, buffer);
  if (buffer.length() != static_cast<int>(strlen(buffer.data()))) abort();
  return 0;
}
