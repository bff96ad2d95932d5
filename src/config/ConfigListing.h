// ConfigListing: the text of one listing of the configuration, in the file form or the
// configuration page's HTML form.
#pragma once

#include <string>

namespace emberd {

/// The text being built for one listing of the configuration, in the file form
/// ("key=value" lines) or the HTML form of the configuration page. Each listing has its own,
/// so that pages built at the same time do not share a buffer.
class ConfigListing {
 public:
  explicit ConfigListing(bool html) : html_(html) {}

  bool isHtml() const { return html_; }
  void addSection(const char* title);
  /// In the HTML form the value is escaped, so that no configured text can change the page.
  void addString(const char* key, const char* value);
  void addInt(const char* key, int number);
  void addFlag(const char* key, bool on) { addString(key, on ? "on" : "off"); }
  void addRaw(const char* text) { text_ += text; }

  const std::string& text() const { return text_; }

 private:
  bool html_;
  std::string text_;
};

}  // namespace emberd
