// Tests of ember's command line: subcommands, options, and the environment's defaults.
#include <gtest/gtest.h>

#include <map>

#include "ClientError.h"
#include "CommandLine.h"

namespace emberd::ember {
namespace {

// Replaces the process environment with a map, so a test does not depend on the EMBER_ variables
// of the machine it runs on. A missing name gives nullptr, as getenv does. The pointers handed out
// lead into the by-value map, which lives until this call returns.
Invocation parse(std::vector<std::string> arguments,
                 std::map<std::string, std::string> environment = {}) {
  return CommandLine::parse(arguments, [&](const char* name) -> const char* {
    auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  });
}

TEST(CommandLine, ReadsBurnOptions) {
  // Three ways of giving a value are mixed on purpose: in the next argument (--copies 2), attached
  // to a short option (-s8) and after an equals sign (--volume-id=My Disc).
  const Invocation i =
      parse({"burn", "--copies", "2", "-s8", "--verify", "--simulate", "--multi-session",
             "--no-joliet", "--hfs", "--volume-id=My Disc", "--medium", "DVD+RW", "--format", "-v",
             "--offline", "photos", "notes.txt"});
  EXPECT_EQ(i.subcommand, "burn");
  EXPECT_EQ(i.job.copies, 2);
  EXPECT_EQ(i.job.speed, 8);
  EXPECT_TRUE(i.job.verify && i.job.simulate && i.job.multiSession && i.job.hfs && i.job.format);
  EXPECT_TRUE(i.job.showOutput && i.job.offline);
  EXPECT_FALSE(i.job.joliet);
  // Rock Ridge was not mentioned and stays on: --no-joliet switches off one extension without
  // touching the other.
  EXPECT_TRUE(i.job.rockRidge);
  EXPECT_EQ(i.job.volumeId, "My Disc");
  EXPECT_EQ(i.job.medium, Medium::dvdPlusRW);
  // Just the two names remain, in their order; the values "2" and "DVD+RW" were consumed by their
  // options and must not turn up as operands.
  EXPECT_EQ(i.operands, (std::vector<std::string>{"photos", "notes.txt"}));
}

TEST(CommandLine, TakesServerAndUserFromOptionsOverEnvironment) {
  const std::map<std::string, std::string> environment = {{"EMBER_HOST", "burner"},
                                                          {"EMBER_PORT", "4000"},
                                                          {"EMBER_USER", "ann"},
                                                          {"EMBER_PASSWORD", "secret"}};
  const Invocation fromEnvironment = parse({"sessions"}, environment);
  EXPECT_EQ(fromEnvironment.server.host, "burner");
  EXPECT_EQ(fromEnvironment.server.port, 4000);
  EXPECT_EQ(fromEnvironment.server.user, "ann");
  EXPECT_EQ(fromEnvironment.server.password, "secret");
  // Options are taken on either side of the subcommand, and each one given here beats its
  // variable: port 5000 wins over 4000 from EMBER_PORT.
  const Invocation overridden =
      parse({"--host", "other", "sessions", "--port=5000", "--anonymous"}, environment);
  EXPECT_EQ(overridden.server.host, "other");
  EXPECT_EQ(overridden.server.port, 5000);
  // --anonymous has to clear the name that EMBER_USER supplied, not merely leave the user option
  // unset.
  EXPECT_EQ(overridden.server.user, "");
  EXPECT_FALSE(overridden.server.tls.enabled);
  const Invocation secured = parse({"status", "--tls", "--ca", "server.pem"}, environment);
  EXPECT_TRUE(secured.server.tls.enabled);
  EXPECT_EQ(secured.server.tls.caFile, "server.pem");
}

TEST(CommandLine, DefaultsSuitAPlainDataDisc) {
  const Invocation i = parse({"burn", "dir"});
  EXPECT_EQ(i.server.host, "localhost");
  EXPECT_EQ(i.server.port, 12411);
  EXPECT_EQ(i.job.copies, 1);
  // Without --speed the field tests as false, so code that reads it must treat this as "no speed
  // asked for".
  EXPECT_FALSE(i.job.speed);
  EXPECT_TRUE(i.job.joliet && i.job.rockRidge);
  EXPECT_FALSE(i.job.multiSession);
  EXPECT_EQ(i.kind, SessionKind::automatic);
  EXPECT_FALSE(i.job.manifest) << "the server's default";
}

TEST(CommandLine, ManifestIsAskedForOrLeftOut) {
  EXPECT_EQ(parse({"burn", "--manifest", "dir"}).job.manifest, true);
  EXPECT_EQ(parse({"burn", "--no-manifest", "dir"}).job.manifest, false);
  // Of two contradicting switches the later one wins, so an option can be appended to a prepared
  // command line to change it.
  EXPECT_EQ(parse({"burn", "--no-manifest", "--manifest", "dir"}).job.manifest, true);
}

TEST(CommandLine, ReadsTheOtherSubcommands) {
  EXPECT_EQ(parse({"blank"}).blankMode, "fast");
  EXPECT_EQ(parse({"blank", "all"}).blankMode, "all");
  EXPECT_EQ(parse({"account", "create", "ann", "ann@example.org"}).operands.size(), 3u);
  EXPECT_TRUE(parse({"copy", "--help"}).help);
  EXPECT_TRUE(parse({"help", "burn"}).help);
  EXPECT_TRUE(parse({"--help"}).help);
  EXPECT_TRUE(parse({"--version"}).version);
  // After "--" nothing is read as an option, which is how a file whose name begins with dashes can
  // be burned.
  EXPECT_EQ(parse({"burn", "--", "--odd-name"}).operands, std::vector<std::string>{"--odd-name"});
  // "backup" is the value of --session, so no operand is left. This is accepted because a session
  // was named; a bare "burn" without files is refused in the list of wrong command lines below.
  EXPECT_TRUE(parse({"burn", "--session", "backup"}).operands.empty());
}

TEST(CommandLine, ReadsBluRayMediaAndDefectManagement) {
  const Invocation plain = parse({"burn", "--medium", "BD-R", "x"});
  EXPECT_EQ(plain.job.medium, Medium::bdR);
  EXPECT_TRUE(plain.job.defectManagement);
  // The medium is understood in lower case here and in capitals above. --format is allowed for
  // this medium, while the list below has it refused for bd-r and when no medium is named.
  const Invocation rewritable =
      parse({"burn", "--medium", "bd-re", "--format", "--no-defect-management", "x"});
  EXPECT_EQ(rewritable.job.medium, Medium::bdRE);
  EXPECT_TRUE(rewritable.job.format);
  EXPECT_FALSE(rewritable.job.defectManagement);
}

TEST(CommandLine, RefusesWrongCommandLines) {
  // Each entry should break a single rule, since the loop below checks the exit status but not
  // which rule refused it. That is why most burn entries carry the operand "x": without it they
  // would be refused for lacking files. Ranges are tried just outside or well outside their ends,
  // as with 0 copies and port 70000, and "4x" checks that a number with trailing text is not read
  // as 4.
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"frobnicate"},
      {"burn"},
      {"burn", "--copies", "0", "x"},
      {"burn", "--speed", "51", "x"},
      {"burn", "--speed", "4x", "x"},
      {"burn", "--port", "70000", "x"},
      {"burn", "--medium", "bluray", "x"},
      {"burn", "--audio", "--data", "x"},
      {"burn", "--format", "x"},
      {"burn", "--medium", "bd-r", "--format", "x"},
      {"burn", "--no-defect-management", "x"},
      {"burn", "--medium", "dvd+r", "--no-defect-management", "x"},
      {"burn", "--medium", "bd-r", "--dvd-video", "x"},
      {"burn", "--copies"},
      {"burn", "--verify=yes", "x"},
      {"burn", "--unknown", "x"},
      {"blank", "--audio"},
      {"blank", "everything"},
      {"blank", "all", "fast"},
      {"status", "extra"},
      {"account", "create", "ann"},
      {"account", "delete", "ann", "x"},
      {"copy", "--volume-id", "x"},
  };
  for (const auto& arguments : wrong) {
    std::string shown;
    for (const auto& a : arguments) shown += a + " ";
    try {
      parse(arguments);
      // Reached when parse returns normally, so a command line that is wrongly accepted fails the
      // test instead of passing in silence.
      ADD_FAILURE() << "accepted: " << shown;
    } catch (const ClientError& error) {
      EXPECT_EQ(error.status(), ExitStatus::usage) << shown;
    }
  }
}

TEST(CommandLine, EverySubcommandHasHelpWithTheExitStatuses) {
  // The names come from the parser itself, so a subcommand added there is checked here without a
  // change to this test.
  for (const auto& name : CommandLine::subcommands()) {
    const std::string help = CommandLine::helpText(name);
    EXPECT_NE(help.find("Usage: ember " + name), std::string::npos) << name;
    EXPECT_NE(help.find("5  cancelled"), std::string::npos) << name;
  }
  EXPECT_NE(CommandLine::helpText("burn").find("--volume-id"), std::string::npos);
  // Help lists the options of its own subcommand: --volume-id describes a data disc and has no
  // place under blank.
  EXPECT_EQ(CommandLine::helpText("blank").find("--volume-id"), std::string::npos);
}

}  // namespace
}  // namespace emberd::ember
