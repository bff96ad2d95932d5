// Emberd --check-config, and the loading of the TLS files that the start and the check share.
#include "daemon/ConfigurationCheck.h"

#include <memory>
#include <vector>

#include "config/Config.h"
#include "foundation/Exception.h"
#include "net/TlsContext.h"

namespace emberd {

namespace {

/// The name of the tag at `text` ('<' first) in lower case, empty for a closing tag; `end`
/// is set after the tag.
std::string tagName(const char* text, const char*& end) {
  end = text + 1;
  bool closing = *end == '/';
  std::string name;
  // Setting bit 0x20 lowers ASCII letters: 'B' (0x42) becomes 'b' (0x62). An unclosed tag runs to
  // the terminator, where the caller's loop then ends.
  for (; *end && *end != '>'; ++end) name += static_cast<char>(*end | 0x20);
  if (*end == '>') ++end;
  return closing ? "" : name;
}

void trimEnd(std::string& text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
}

void appendSpace(std::string& text) {
  // An empty text or one ending in a blank or line feed takes no further blank, so runs of white
  // space shrink to one.
  if (!text.empty() && text.back() != ' ' && text.back() != '\n') text += ' ';
}

}  // namespace

// For example, "Run [a<br>b]" becomes "Run a; b".
std::string plainHint(const char* html) {
  std::string text;
  bool inCommand = false;
  for (const char* next = html; *next;) {
    if (*next == '<') {
      const char* end = nullptr;
      std::string name = tagName(next, end);
      if (name == "li") {
        trimEnd(text);
        text += "\n  - ";
      } else if (name == "br") {
        // Inside a command a line break separates two commands.
        if (inCommand) {
          text += "; ";
        } else {
          appendSpace(text);
        }
      }
      // Other tags vanish here, while the text between them is kept.
      next = end;
      continue;
    }
    char c = *next++;
    if (c == '[' || c == ']') {
      inCommand = c == '[';
    } else if (c == '\n' || c == '\t' || c == ' ') {
      appendSpace(text);
    } else {
      text += c;
    }
  }
  trimEnd(text);
  return text;
}

std::unique_ptr<TlsContext> loadTlsContext() {
  if (config.tlsPortNo == 0) return nullptr;
  config.checkTlsSettings();
  return std::make_unique<TlsContext>(config.tlsCertificate->cString(), config.tlsKey->cString());
}

int checkConfiguration(FILE* output, FILE* errors) {
  std::vector<std::unique_ptr<Exception>> problems = config.findProblems();
  try {
    loadTlsContext();
  } catch (Exception* e) {
    problems.emplace_back(e);
  }
  for (const std::unique_ptr<Exception>& problem : problems) {
    fprintf(errors, "%s\n", problem->message.cString());
    if (problem->hint.length() > 0) {
      fprintf(errors, "  %s\n", plainHint(problem->hint.cString()).c_str());
    }
  }
  if (problems.empty()) {
    fprintf(output, "%s: no errors\n", config.configFile->cString());
    return 0;
  }
  fprintf(errors, "%s: %zu error%s\n", config.configFile->cString(), problems.size(),
          problems.size() == 1 ? "" : "s");
  return 1;
}

}  // namespace emberd
