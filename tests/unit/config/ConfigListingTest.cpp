// The generated configuration file and page, byte for byte, for the defaults and for a
// configuration that sets every key the listing shows differently; and every key of the table in
// the listing, the page and the README's list of keys.
#include <strings.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "ConfigFixture.h"
#include "config/ConfigKeyTable.h"

namespace emberd {
namespace {

/// A listing kept beside this file, with the service user's and group's names filled in (they
/// depend on the machine).
std::string expectedListing(const char* name, const Config& config) {
  // The listings are found through the path under which the compiler saw this source, so they have
  // to lie beside it, at that path, when the test runs.
  std::string source = __FILE__;
  std::string text = readText(source.substr(0, source.rfind('/')) + "/listings/" + name);
  // Names a listing that turns out empty, which would otherwise show up just as a long difference
  // from the generated text.
  EXPECT_FALSE(text.empty()) << name;
  for (const auto& [marker, value] :
       {std::pair{std::string("@GROUP@"), std::string(config.group->cString())},
        std::pair{std::string("@USER@"), std::string(config.user->cString())}}) {
    size_t at = text.find(marker);
    // Replaces the first occurrence alone, so a listing may hold each marker once. A listing
    // without the marker stays as it is.
    if (at != std::string::npos) text.replace(at, marker.size(), value);
  }
  return text;
}

const char kEverythingSet[] =
    "CDwriters=0,3,0;1,4,0\nCDROM=2,0,0\nsimulation=on\nburnProof=on\nportNo=2001\n"
    "statusPortNo=2002\nspoolDir=/srv/spool\norganization=A & <B>\ncdrecordArgs=-v -x\n"
    "eMailOnError=ops@example.org\nlogoURL=http://example.org/l.png\nlogLevel=3\n"
    "maxMBytesInSpoolDir=900\nreservedMBytes=20\nsoxPath=/opt/sox\nshowUsers=off\n"
    "listenAddress=127.0.0.2\nshowConfig=off\ntlsPortNo=2003\ntlsCertificate=/etc/c.pem\n"
    "tlsKey=/etc/k.pem\nidleTimeout=900\nsessionIdleTimeout=1800\nmaxConnectionsPerPeer=4\n"
    "maxOpenSessions=3\nmaxLineDumps=5\ncdrdao=on\nwebhookURL=https://hooks.example.org/in\n"
    "webhookSecret=s3cr3t-never-listed\n";

using ConfigListingText = ConfigFixture;

TEST_F(ConfigListingText, DefaultFileAndPageStayAsTheyAre) {
  // No text is passed, so the file is missing and the Config generates it while being built; that
  // generated file is what gets compared.
  auto config = makeConfig();
  EXPECT_EQ(readText(configPath()), expectedListing("default.file", *config));
  EXPECT_EQ(config->getConfigPage().cString(), expectedListing("default.page", *config));
}

TEST_F(ConfigListingText, FileAndPageOfEverySetKeyStayAsTheyAre) {
  auto config = makeConfig(kEverythingSet);
  // Errors in the file are kept in config->error and not thrown by the constructor. Without this
  // check a refused line would surface as a puzzling difference in the listings.
  ASSERT_EQ(messageOf(config->error), "(no error)");
  // Overwrites the file that was just read with a listing of the settings now in force.
  config->writeDefaultConfigFile();
  EXPECT_EQ(readText(configPath()), expectedListing("full.file", *config));
  EXPECT_EQ(config->getConfigPage().cString(), expectedListing("full.page", *config));
}

/// The keys that the README's configuration tables name in their first column, by the heading
/// of the table ("**Features**" gives "Features").
std::map<std::string, std::set<std::string>> readmeKeys() {
  std::string source = __FILE__;
  std::string root = source.substr(0, source.rfind("/tests/unit/config/"));
  std::string readme = readText(root + "/README.md");
  size_t start = readme.find("\n## Configuration\n");
  EXPECT_NE(start, std::string::npos);
  // Starts one character on, as the search would otherwise find the section's own heading. Without
  // a later heading end is npos and the section runs to the end of the text.
  size_t end = readme.find("\n## ", start + 1);
  std::istringstream lines(readme.substr(start, end - start));
  std::map<std::string, std::set<std::string>> keys;
  std::string heading;
  for (std::string line; std::getline(lines, line);) {
    // For "**Features**" the closing stars are found at 10, so 10 - 2 = 8 characters are taken
    // from position 2.
    if (line.rfind("**", 0) == 0) heading = line.substr(2, line.find("**", 2) - 2);
    // Table rows whose first cell does not start with a backquote, such as a header or a ruling
    // line, name no key.
    if (line.rfind("| `", 0) != 0) continue;
    std::string cell = line.substr(1, line.find('|', 1) - 1);
    // Steps from one pair of backquotes to the next, since a cell can name several keys. In "
    // `CDROM`, `x` " the first pair is at 1 and 7, so the search goes on at 8 and finds the next
    // opening one at 10.
    for (size_t open = cell.find('`'); open != std::string::npos;
         open = cell.find('`', cell.find('`', open + 1) + 1)) {
      keys[heading].insert(cell.substr(open + 1, cell.find('`', open + 1) - open - 1));
    }
  }
  return keys;
}

std::vector<const char*> namesOf(const ConfigKeyTable::Entry& entry) {
  std::vector<const char*> names = {entry.name};
  for (const char* alias : entry.aliases) {
    // The aliases have a fixed number of slots; the unused ones are null.
    if (alias) names.push_back(alias);
  }
  return names;
}

TEST(ConfigKeyTableTest, NamesAreUniqueWithoutRegardToCase) {
  std::set<std::string> seen;
  for (const ConfigKeyTable::Entry& entry : ConfigKeyTable::entries()) {
    for (const char* name : namesOf(entry)) {
      std::string lower = name;
      // tolower is defined for values of unsigned char and EOF, so a plain char, which may be
      // negative, is converted first.
      for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      EXPECT_TRUE(seen.insert(lower).second) << name;
      // Compares addresses: an alias has to lead to the very entry that lists it, not to an equal
      // copy.
      EXPECT_EQ(ConfigKeyTable::find(lower.c_str()), &entry) << name;
    }
  }
  EXPECT_EQ(ConfigKeyTable::find("foo"), nullptr);
}

TEST(ConfigKeyTableTest, EveryKeyIsInTheReadmeUnderItsHeadingAndTheReadmeNamesNoOther) {
  std::map<std::string, std::set<std::string>> documented = readmeKeys();
  std::set<std::string> described;
  for (const ConfigKeyTable::Entry& entry : ConfigKeyTable::entries()) {
    for (const char* name : namesOf(entry)) {
      // A heading that the README lacks gives an empty set here, so the count is 0 and the key is
      // reported. The empty set this adds has no effect on the loop below.
      EXPECT_EQ(documented[entry.readme].count(name), 1u)
          << name << " is not in the README's table \"" << entry.readme << "\"";
      described.insert(name);
    }
  }
  // The other direction: a name in the README that is neither a key nor an alias, spelt exactly
  // so, is reported.
  for (const auto& [heading, names] : documented) {
    for (const std::string& name : names) {
      EXPECT_EQ(described.count(name), 1u) << heading << ": " << name << " is no key";
    }
  }
}

/// Whether the listing has the key's line, as "name=" or as the sample "#name=".
bool lists(const std::string& listing, const std::string& name, const char* separator) {
  // The characters on both sides keep a name from matching inside a longer one: "cdrdao=" is not
  // found in "cdrdaoArgs=", nor in a name that merely ends in it.
  return listing.find("\n" + name + separator) != std::string::npos ||
         listing.find("\n#" + name + separator) != std::string::npos ||
         listing.find(">" + name + separator) != std::string::npos;
}

TEST_F(ConfigListingText, EveryListedKeyIsInTheFileAndThePageAndNoOther) {
  auto config = makeConfig("tlsPortNo=2003\ntlsCertificate=/etc/c.pem\ntlsKey=/etc/k.pem\n");
  config->writeDefaultConfigFile();
  const std::string file = readText(configPath());
  const std::string page = config->getConfigPage().cString();
  for (const ConfigKeyTable::Entry& entry : ConfigKeyTable::entries()) {
    const bool listed = entry.section != nullptr;
    // Checked both ways: a key without a section must be absent from the file, just as one with a
    // section must be there.
    EXPECT_EQ(lists(file, entry.name, "="), listed) << entry.name;
    // form is a set of bits; kFileOnly keeps a key that has a section off the page while the file
    // still shows it.
    const bool onPage = listed && !(entry.form & ConfigKeyTable::kFileOnly);
    EXPECT_EQ(lists(page, entry.name, " = "), onPage) << entry.name;
  }
}

}  // namespace
}  // namespace emberd
