// Tests of AcceptLanguage: languages, countries and qualities, their order and the limit of twenty.
#include <gtest/gtest.h>

#include <string>

#include "web/AcceptLanguage.h"

namespace emberd {
namespace {

// Feeds words of an Accept-Language header to AcceptLanguage::add one at a time and reads back the
// entries, which are held by falling quality. Parsing is checked with a new list for each word, so
// that no entry carries over; order, limit and copying are checked on lists of several words or
// one.
TEST(AcceptLanguage, ParsesLanguageCountryAndQuality) {
  struct Case {
    const char* word;
    const char* suffix;  // nullptr: the word is ignored
    int quality;
  };
  // Quality is held in hundredths, so 0.05 gives 5, and a word without one counts as 100. A digit
  // in the country discards the whole word, but an empty country, as in "de-", leaves the language
  // standing.
  const Case cases[] = {
      {"de-DE", "de_DE", 100}, {"EN_us;q=0.7", "en_US", 70},
      {"fr;q=0.3", "fr", 30},  {"*", nullptr, 0},
      {"x", nullptr, 0},       {"q=0.8", nullptr, 0},
      {"e1", nullptr, 0},      {"de-1x", nullptr, 0},
      {"nl;q=0.85", "nl", 85}, {"it;q=.5", "it", 50},
      {"es;q=0.05", "es", 5},  {"pt;q=0", "pt", 0},
      {"pl;q=0.", "pl", 0},    {"sv;q=1", "sv", 100},
      {"da;q=1.0", "da", 100}, {"en", "en", 100},
      {"de-", "de", 100},
  };
  for (const Case& c : cases) {
    AcceptLanguage languages;
    languages.add(c.word);
    if (!c.suffix) {
      EXPECT_EQ(languages.getCount(), 0) << c.word;
      continue;
    }
    ASSERT_EQ(languages.getCount(), 1) << c.word;
    EXPECT_STREQ(languages.getEntry(0).suffix().cString(), c.suffix) << c.word;
    EXPECT_EQ(languages.getEntry(0).quality, c.quality) << c.word;
  }
}

TEST(AcceptLanguage, EqualQualitiesKeepTheHeaderOrderAndTheListStopsAtTwenty) {
  AcceptLanguage languages;
  languages.add("fr;q=0.5");
  languages.add("de");
  languages.add("en");
  EXPECT_STREQ(languages.getEntry(0).suffix().cString(), "de");
  EXPECT_STREQ(languages.getEntry(1).suffix().cString(), "en");
  EXPECT_STREQ(languages.getEntry(2).suffix().cString(), "fr");
  // Three entries are in already, so 17 of these 30 fit and the rest are dropped silently.
  // Repeated languages are not merged.
  for (int i = 0; i < 30; ++i) languages.add("it");
  EXPECT_EQ(languages.getCount(), AcceptLanguage::kMaxEntries);
}

TEST(AcceptLanguage, CopiesCarryTheEntries) {
  AcceptLanguage languages;
  languages.add("de-AT");
  AcceptLanguage copy(languages);
  ASSERT_EQ(copy.getCount(), 1);
  EXPECT_TRUE(copy.getEntry(0).hasCountry());
  EXPECT_STREQ(copy.getEntry(0).suffix().cString(), "de_AT");
}

}  // namespace
}  // namespace emberd
