// Tests of DiscReaders: which systems read the disc as asked, the names that will not survive
// on one of them, and the refusal of a file of 4 GiB or more on a CD.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientError.h"
#include "DiscReaders.h"
#include "FitCheck.h"

namespace emberd::ember {
namespace {

// Fills in just the path on the disc and the size, which is all these tests vary. The default of
// 10 bytes keeps an entry far from the 4 GiB limits, so a test about names is not disturbed by
// rules about size.
DataEntry file(const std::string& discPath, std::uint64_t size = 10) {
  DataEntry entry;
  entry.discPath = discPath;
  entry.size = size;
  return entry;
}

// Looks for a part of a line, so the tests fix the telling words and leave the rest of the wording
// free.
bool mentions(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& line : lines) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(DiscReaders, NamesTheSystemsOfTheExtensionsAskedFor) {
  struct Case {
    bool joliet;
    bool rockRidge;
    Medium medium;
    std::uint64_t size;
    std::vector<std::string> mentioned;
    std::vector<std::string> absent;
  };
  // The first four rows go through the combinations of the two extensions on a CD. The last two
  // stand on either side of the size at which UDF is named: 5 GiB brings it in, while 4 GiB less
  // one byte (4294967295) does not.
  const Case cases[] = {
      {true, true, Medium::cd, 10, {"(Rock Ridge)", "(Joliet)"}, {"UDF", "plain ISO 9660"}},
      {false, true, Medium::cd, 10, {"(Rock Ridge)", "Windows: plain ISO 9660"}, {"(Joliet)"}},
      {true, false, Medium::cd, 10, {"Joliet names, without permissions"}, {"Rock Ridge"}},
      {false, false, Medium::cd, 10, {"every system: plain ISO 9660"}, {"Joliet", "Rock Ridge"}},
      {true, true, Medium::bdR, 5ULL << 30, {"(Rock Ridge)", "(Joliet)", "UDF"}, {}},
      {true, true, Medium::dvdPlusR, (4ULL << 30) - 1, {"(Joliet)"}, {"UDF"}},
  };
  for (const Case& c : cases) {
    JobSettings job;
    job.joliet = c.joliet;
    job.rockRidge = c.rockRidge;
    job.medium = c.medium;
    const auto verdict = DiscReaders::judge(job, {file("a.txt", c.size)});
    for (const auto& part : c.mentioned)
      EXPECT_TRUE(mentions(verdict.systems, part)) << part << " " << c.joliet << c.rockRidge;
    for (const auto& part : c.absent)
      EXPECT_FALSE(mentions(verdict.systems, part)) << part << " " << c.joliet << c.rockRidge;
  }
}

TEST(DiscReaders, WarnsOfNamesThatDoNotSurvive) {
  // The longest name Joliet takes. The cases below put "dir/" before it and still expect no
  // warning, so the limit counts the name and not the whole path; one more letter makes 65 and
  // warns.
  const std::string sixtyFour(64, 'a');
  // 64 characters of two bytes each in UTF-8 are 64 UTF-16 units: they fit Joliet.
  std::string umlauts;
  // The name grows to 128 bytes but 64 units, so a check that counted bytes would warn here by
  // mistake.
  for (int i = 0; i < 64; ++i) umlauts += "\xC3\xA4";
  struct Case {
    bool joliet;
    bool rockRidge;
    std::string path;
    const char* warning;  // null: none
  };
  // The same name can pass or fail by extension: "what?.txt" is warned of with Joliet and accepted
  // with Rock Ridge alone. With neither, the plain ISO 9660 rules apply, so README.TXT passes
  // while its lower-case form and a name of 32 letters do not.
  const Case cases[] = {
      {true, true, "dir/" + sixtyFour, nullptr},
      {true, true, "dir/" + sixtyFour + "b", "longer than Joliet's 64 characters"},
      {true, true, umlauts, nullptr},
      {true, true, umlauts + "\xC3\xA4", "longer than Joliet's 64 characters"},
      {true, true, "what?.txt", "does not take \"?\""},
      {true, true, "a<b", "does not take \"<\""},
      {true, true, "tab\there", "does not take a control character"},
      {true, true, "ends with a dot.", "last dot or blank"},
      {false, true, "what?.txt", nullptr},
      {false, false, "README.TXT", nullptr},
      {false, false, "readme.txt", "not a plain ISO 9660 name"},
      {false, false, std::string(32, 'A'), "not a plain ISO 9660 name"},
  };
  for (const Case& c : cases) {
    JobSettings job;
    job.joliet = c.joliet;
    job.rockRidge = c.rockRidge;
    const auto verdict = DiscReaders::judge(job, {file(c.path)});
    if (c.warning == nullptr) {
      // The streamed text is evaluated only when the check fails, so front() is not called on an
      // empty list.
      EXPECT_TRUE(verdict.warnings.empty()) << c.path << ": " << verdict.warnings.front();
    } else {
      // Has to be an ASSERT, since the next lines read element 0. It also shows that one bad name
      // gives one warning, not several.
      ASSERT_EQ(verdict.warnings.size(), 1u) << c.path;
      EXPECT_NE(verdict.warnings[0].find(c.warning), std::string::npos) << verdict.warnings[0];
      // rfind with position 0 can match only at the start, so this tests that the line begins with
      // the path it is about.
      EXPECT_EQ(verdict.warnings[0].rfind(c.path + ": ", 0), 0u) << verdict.warnings[0];
    }
  }
}

TEST(DiscReaders, WarnsOfDirectoriesTooDeepWithoutRockRidge) {
  std::vector<DataEntry> entries;
  std::string path;
  for (int level = 1; level <= 9; ++level) {
    // Each level adds one letter, starting with B: "B", "B/C" and so on to "B/C/D/E/F/G/H/I/J" at
    // level nine. Every directory on the way is an entry of its own.
    path += (path.empty() ? "" : "/") + std::string(1, static_cast<char>('A' + level));
    DataEntry directory = file(path);
    directory.directory = true;
    entries.push_back(directory);
  }
  JobSettings job;
  EXPECT_TRUE(DiscReaders::judge(job, entries).warnings.empty()) << "Rock Ridge relocates them";
  job.rockRidge = false;
  const auto verdict = DiscReaders::judge(job, entries);
  ASSERT_EQ(verdict.warnings.size(), 1u);
  EXPECT_EQ(verdict.warnings[0].rfind("B/C/D/E/F/G/H: nested deeper", 0), 0u)
      << verdict.warnings[0];
}

TEST(DiscReaders, ListsAtMostTwentyWarningsAndCountsTheRest) {
  std::vector<DataEntry> entries;
  for (int i = 0; i < 25; ++i) entries.push_back(file("bad" + std::to_string(i) + "?"));
  const auto verdict = DiscReaders::judge(JobSettings{}, entries);
  // One line more than the limit, because the summary comes on top: 25 bad names give 20 warnings
  // and a last line for the remaining 5.
  ASSERT_EQ(verdict.warnings.size(), DiscReaders::warningLimit + 1);
  EXPECT_EQ(verdict.warnings.back(), "... and 5 more such names");
}

TEST(DiscReaders, CountsUTF16UnitsAsJolietDoes) {
  EXPECT_EQ(DiscReaders::utf16Length("abc"), 3u);
  // Five bytes, two characters, two units: the lead byte tells how many bytes belong together.
  EXPECT_EQ(DiscReaders::utf16Length("\xC3\xA4\xE2\x82\xAC"), 2u);  // ä and €
  // A four-byte sequence is one character but takes a surrogate pair in UTF-16, so it counts two.
  EXPECT_EQ(DiscReaders::utf16Length("\xF0\x9F\x98\x80"), 2u);      // beyond the basic plane
  EXPECT_EQ(DiscReaders::utf16Length("\xFF\xC3"), 2u);              // broken bytes count one each
}

TEST(DiscReaders, RefusesAFileOfFourGiBOnACDOnly) {
  // The large file stands second, so a check that looked at the first entry alone would miss it.
  // The job is passed without setting a medium and is refused as a CD job.
  const std::vector<DataEntry> entries = {file("small.txt"), file("big/disk.img", 4ULL << 30)};
  JobSettings job;
  try {
    DiscReaders::refuseLargeFilesOnCD(job, entries);
    ADD_FAILURE() << "a CD job with a file of 4 GiB was accepted";
  } catch (const ClientError& error) {
    EXPECT_EQ(error.status(), ExitStatus::refused);
    EXPECT_NE(std::string(error.what()).find("big/disk.img is 4 GiB or more"), std::string::npos)
        << error.what();
  }
  for (Medium medium : {Medium::dvdPlusRW, Medium::dvdPlusR, Medium::bdR, Medium::bdRE}) {
    job.medium = medium;
    EXPECT_NO_THROW(DiscReaders::refuseLargeFilesOnCD(job, entries));
  }
  job.medium = Medium::cd;
  // The largest file still accepted: 4 GiB itself is refused above, one byte less is not.
  EXPECT_NO_THROW(DiscReaders::refuseLargeFilesOnCD(job, {file("just.img", (4ULL << 30) - 1)}));
}

TEST(DiscReaders, TheFitCheckKnowsBluRayAndMatchesTheReportedMedium) {
  EXPECT_EQ(FitCheck::nominalCapacity(Medium::bdR), 25025314816u);
  EXPECT_EQ(FitCheck::nominalCapacity(Medium::bdRE), 25025314816u);
  EXPECT_EQ(FitCheck::setMediumWord(Medium::bdRE), "BD-RE");
  EXPECT_TRUE(FitCheck::sameMedium("CD-RW", Medium::cd));
  EXPECT_TRUE(FitCheck::sameMedium("BD-R", Medium::bdR));
  EXPECT_FALSE(FitCheck::sameMedium("CD-R", Medium::bdR));
  // "BD-RE" begins with "BD-R", so comparing beginnings would confuse the two media; the match has
  // to be on the whole word. "CD-RW" on the other hand does count as a CD.
  EXPECT_FALSE(FitCheck::sameMedium("BD-RE", Medium::bdR));
}

}  // namespace
}  // namespace emberd::ember
