// AcceptLanguage: the languages an HTTP client accepts, best first, from which the pages and
// translations are chosen.
#pragma once

#include "foundation/String.h"

namespace emberd {

/// The languages that an HTTP client accepts (its Accept-Language header), best first, at most
/// 20. An entry is two lower-case language letters, two upper-case country letters (two blanks
/// when it names none) and a quality 0..100. The web server picks the page variants, the
/// translation tables and the client application's language from it.
class AcceptLanguage {
 public:
  static constexpr int kMaxEntries = 20;

  struct Entry {
    char language[2];
    char country[2];
    int quality;
    bool hasCountry() const { return country[0] != ' '; }
    /// "ll" or "ll_CC": the suffix of page variants and translation tables.
    String suffix() const;
  };

  AcceptLanguage();
  AcceptLanguage(const AcceptLanguage& other);
  AcceptLanguage& operator=(const AcceptLanguage& other) = default;
  ~AcceptLanguage();

  /// Parses one word of the header value ("de-DE", "en;q=0.5") and inserts it in quality
  /// order; words that name no language, and any beyond the 20th, are ignored.
  void add(const char* word);

  int getCount() const { return count; }
  const Entry& getEntry(int index) const { return entries[index]; }

  /// The language of the first entry for which the client application has a translation
  /// ("Kindler/i18n/Messages_<suffix>.properties" below configDir); chosen on first use, then
  /// kept. Empty when there is none; `getCountry` is then empty as well.
  const String& chooseLanguage();
  const String& getLanguage() const { return language; }
  const String& getCountry() const { return country; }

 private:
  void insert(const Entry& entry);

  Entry entries[kMaxEntries];
  int count = 0;
  String language;
  String country;
};

}  // namespace emberd
