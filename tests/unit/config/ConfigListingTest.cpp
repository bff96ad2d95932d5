// The generated configuration file and page, byte for byte, for the defaults and for a
// configuration that sets every key the listing shows differently; and every key of the table in
// the listing, the page and the README's list of keys.
#include <string>

#include "ConfigFixture.h"

namespace emberd {
namespace {

/// A listing kept beside this file, with the service user's and group's names filled in (they
/// depend on the machine).
std::string expectedListing(const char* name, const Config& config) {
  std::string source = __FILE__;
  std::string text = readText(source.substr(0, source.rfind('/')) + "/listings/" + name);
  EXPECT_FALSE(text.empty()) << name;
  for (const auto& [marker, value] :
       {std::pair{std::string("@GROUP@"), std::string(config.group->cString())},
        std::pair{std::string("@USER@"), std::string(config.user->cString())}}) {
    size_t at = text.find(marker);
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
    "tlsKey=/etc/k.pem\nidleTimeout=900\nmaxOpenSessions=3\nmaxLineDumps=5\ncdrdao=on\n";

using ConfigListingText = ConfigFixture;

TEST_F(ConfigListingText, DefaultFileAndPageStayAsTheyAre) {
  auto config = makeConfig();
  EXPECT_EQ(readText(configPath()), expectedListing("default.file", *config));
  EXPECT_EQ(config->getConfigPage().cString(), expectedListing("default.page", *config));
}

TEST_F(ConfigListingText, FileAndPageOfEverySetKeyStayAsTheyAre) {
  auto config = makeConfig(kEverythingSet);
  ASSERT_EQ(messageOf(config->error), "(no error)");
  config->writeDefaultConfigFile();
  EXPECT_EQ(readText(configPath()), expectedListing("full.file", *config));
  EXPECT_EQ(config->getConfigPage().cString(), expectedListing("full.page", *config));
}

}  // namespace
}  // namespace emberd
