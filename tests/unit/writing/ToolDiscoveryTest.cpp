// Tests of ToolDiscovery with stand-in tools: the bus scan, the writer inquiry, the version probes,
// the resolving of tool commands with their set-user-id copies, and the raw device check.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "WritingTestSupport.h"
#include "config/Config.h"
#include "support/PrivateConfigDirectory.h"
#include "support/ThrownMessage.h"
#include "writing/ToolDiscovery.h"

namespace emberd {
namespace {

using test_support::messageOf;

// What a real cdrecord prints for the probes the discovery runs.
const char* const kScanbus =
    "Cdrecord-ProDVD-ProBurn-Clone 3.02a09 (x86_64-pc-linux-gnu) Copyright (C) 1995-2016\n"
    "scsidev: 'ATA:'\n"
    "scsibus0:\n"
    "\t0,0,0\t  0) 'ATA     ' 'WDC WD5000AAKX-0' '1H15' Disk\n"
    "\t0,1,0\t  1) *\n"
    "scsibus1:\n"
    "\t1,0,0\t100) 'HL-DT-ST' 'DVD-ROM GDR8163B' '0L23' Removable CD-ROM\n"
    "\t1,1,0\t101) 'PLEXTOR ' 'CD-R   PX-W4012A' '1.01' Removable CD-ROM\n";

// The vendor is padded with blanks and the product holds a model number after its first word. The
// writer type keeps neither: these lines give "PLEXTOR CD-R 1.01".
const char* const kInquiry =
    "Device type    : Removable CD-ROM\n"
    "Version        : 0\n"
    "Response Format: 1\n"
    "Vendor_info    : 'PLEXTOR '\n"
    "Identifikation : 'CD-R   PX-W4012A'\n"
    "Revision       : '1.01'\n"
    "Device seems to be: Generic mmc CD-RW.\n";

// A Config of its own reading a private configuration file, and a stand-in cdrecord that
// answers from files in the scratch directory: <option>.out is printed, <option>.rc is the
// exit status.
class ToolDiscoveryTest : public ::testing::Test {
 protected:
  // The variable has to name the private file before the Config is built, because that is when the
  // file is read. Afterwards the environment is pointed back at the shared private directory, so
  // that later code does not depend on this test's scratch directory.
  void SetUp() override {
    scratch.write("config", "spoolDir=" + scratch.path() + "\n");
    setenv("EmberdConfig", scratch.file("config").c_str(), 1);
    cfg = std::make_unique<Config>();
    test_support::PrivateConfigDirectory::instance().pointEnvironmentHere();
    // The home directory lies in the scratch directory but is not created here. Tests that want a
    // private tool copy either make home/bin themselves or leave that to installToolCopy.
    replaceText(cfg->homeDir, scratch.file("home").c_str());
    // This fixed path replaces the spool directory from the file, so the image file names the scan
    // builds can be compared with a constant.
    replaceText(cfg->spoolDir, "/var/spool/test");
    std::string answers = scratch.path() + "/answers";
    mkdir(answers.c_str(), 0700);
    // The option is the second argument when the first one is a device, so "dev=1,1,0 -inq" and a
    // plain "-inq" both answer from "-inq.out". A missing output file prints nothing and a missing
    // status file counts as 0, so an option without an answer looks like a silent success.
    std::string cdrecord =
        scratch.script("cdrecord",
                       "case \"$1\" in dev=*) option=\"$2\";; *) option=\"$1\";; esac\n"
                       "cat \"" +
                           answers +
                           "/$option.out\" 2>/dev/null\n"
                           "exit $(cat \"" +
                           answers + "/$option.rc\" 2>/dev/null || echo 0)");
    cfg->setActiveValue(key::cdrecordPath, cdrecord.c_str());
  }

  // Both files are written each time, so a failing status from an earlier case does not carry over
  // to the next answer for the same option.
  void answer(const std::string& option, const std::string& output, int status = 0) {
    scratch.write("answers/" + option + ".out", output);
    scratch.write("answers/" + option + ".rc", std::to_string(status));
  }

  static std::string textOf(const String* value) { return value ? value->cString() : "(none)"; }

  ScratchDirectory scratch;
  std::unique_ptr<Config> cfg;
  ToolDiscovery discovery;
};

TEST_F(ToolDiscoveryTest, ScanTakesReadersAndWritersInBusOrder) {
  // The disk at 0,0,0 and the empty place marked "*" are passed over. The product beginning with
  // "CD-R" makes 1,1,0 a writer, while the DVD-ROM at 1,0,0 becomes a reader.
  answer("-scanbus", kScanbus);
  EXPECT_EQ(messageOf([&] { discovery.scanDevices(*cfg); }), "");
  // The counts are asserted rather than expected, because the lines below index the arrays they
  // describe.
  ASSERT_EQ(cfg->nCDROMs, 1);
  ASSERT_EQ(cfg->nWriters, 1);
  EXPECT_EQ(textOf(cfg->CDROMs[0]), "1,0,0");
  EXPECT_EQ(textOf(cfg->readerNames[0]), "DVD-ROM GDR8163B");
  EXPECT_EQ(textOf(cfg->readerRawDevices[0]), "/dev/scd0");  // the disk is not counted
  EXPECT_EQ(textOf(cfg->CDwriters[0]), "1,1,0");
  // Readers and writers share one count of raw devices in bus order, so the writer gets number 1
  // although it is the first writer.
  EXPECT_EQ(textOf(cfg->writerRawDevices[0]), "/dev/scd1");
  EXPECT_EQ(textOf(cfg->imageFiles[0]), "/var/spool/test/cdimage0.iso");
  // The scan leaves the type open; inquireWriter fills it in later.
  EXPECT_EQ(textOf(cfg->writerNames[0]), "unknown");
}

TEST_F(ToolDiscoveryTest, ScanCountsWormDevicesAndKeepsConfiguredWriters) {
  answer("-scanbus", std::string(kScanbus) +
                         "\t1,2,0\t102) 'YAMAHA  ' 'CRW2100E        ' '1.0N' Removable WORM\n"
                         "\t1,3,0\t103) 'TEAC    ' 'CD-W552E        ' '1.09' Removable CD-ROM\n");
  // The list has to be set before the scan, because it decides which of the found devices is taken
  // as the writer.
  cfg->set("CDwriters", "1,3,0");
  EXPECT_EQ(messageOf([&] { discovery.scanDevices(*cfg); }), "");
  ASSERT_EQ(cfg->nWriters, 1);
  // The devices 1,0,0 to 1,3,0 are numbered 0 to 3 in bus order. The WORM device takes number 2,
  // so leaving it out of the count would give this writer /dev/scd2.
  EXPECT_EQ(textOf(cfg->writerRawDevices[0]), "/dev/scd3");
  // With a writer list, every other device becomes a reader, writer model or not.
  ASSERT_EQ(cfg->nCDROMs, 3);
  EXPECT_EQ(textOf(cfg->CDROMs[1]), "1,1,0");
  EXPECT_EQ(textOf(cfg->CDROMs[2]), "1,2,0");
  EXPECT_EQ(textOf(cfg->readerRawDevices[2]), "/dev/scd2");
}

TEST_F(ToolDiscoveryTest, ScanFailures) {
  struct Case {
    const char* output;
    int status;
    const char* readers;
    const char* writers;
    const char* message;
  };
  // The first case prints a complete device list, so the exit status alone makes it fail. The
  // second finds a reader but no writer. In the third both configured devices are missing and the
  // reader is the one reported. The last one has no reader list, which leaves the writer to fail.
  const Case cases[] = {
      {kScanbus, 1, nullptr, nullptr, "error running cdrecord -scanbus"},
      {"scsibus1:\n\t1,0,0\t100) 'HL-DT-ST' 'DVD-ROM GDR8163B' '0L23' Removable CD-ROM\n", 0,
       nullptr, nullptr, "Cannot autodetect the CDwriter."},
      {kScanbus, 0, "2,0,0", "3,0,0", "Cannot find reader 2,0,0"},
      {kScanbus, 0, nullptr, "3,0,0", "Cannot find writer 3,0,0"},
  };
  for (const Case& c : cases) {
    // Clearing the counts drops the devices of the previous case, which would otherwise still
    // stand in the lists the next scan works with.
    cfg->nCDROMs = cfg->nWriters = 0;
    if (c.readers) cfg->set("CDROMs", c.readers);
    if (c.writers) cfg->set("CDwriters", c.writers);
    answer("-scanbus", c.output, c.status);
    EXPECT_EQ(messageOf([&] { discovery.scanDevices(*cfg); }), c.message);
  }
}

TEST_F(ToolDiscoveryTest, InquiryGivesTheWriterType) {
  struct Case {
    const char* output;
    int status;
    const char* type;
    bool dvdPlusRW;
    const char* message;
  };
  // The type is the vendor without padding, the first word of the product and the revision, so
  // 'DVD+RW DVD8701  ' from PHILIPS with '1.00' gives "PHILIPS DVD+RW 1.00". The flag needs the
  // plus sign: the same drive named DVD-RW leaves it off. In the last case the output is good, but
  // the status of 2 makes the inquiry fail.
  const Case cases[] = {
      {kInquiry, 0, "PLEXTOR CD-R 1.01", false, ""},
      {"Vendor_info    : 'PHILIPS '\nIdentifikation : 'DVD+RW DVD8701  '\n"
       "Revision       : '1.00'\n",
       0, "PHILIPS DVD+RW 1.00", true, ""},
      {"Vendor_info    : 'PHILIPS '\nIdentifikation : 'DVD-RW DVD8701  '\n"
       "Revision       : '1.00'\n",
       0, "PHILIPS DVD-RW 1.00", false, ""},
      // No revision: the padded product leaves its final blank.
      {"Vendor_info    : 'HP      '\nIdentifikation : 'CD-Writer+ 9100b'\n", 0, "HP CD-Writer+ ",
       false, ""},
      {kInquiry, 2, "unknown", false, "error running cdrecord dev=1,1,0 -inq"},
  };
  for (const Case& c : cases) {
    cfg->nWriters = 0;
    cfg->set("CDwriters", "1,1,0");
    // The name is put back before each inquiry, so the failing case can show that the name is left
    // as it was and is not the type found by the case before. It comes after the list is set, when
    // writer 0 exists again.
    replaceText(cfg->writerNames[0], "unknown");
    answer("-inq", c.output, c.status);
    EXPECT_EQ(messageOf([&] { discovery.inquireWriter(*cfg, 0); }), c.message) << c.type;
    EXPECT_EQ(textOf(cfg->writerNames[0]), c.type);
    EXPECT_EQ(cfg->writerIsDVDplusRW[0], c.dvdPlusRW) << c.type;
  }
}

TEST_F(ToolDiscoveryTest, CdrecordProbes) {
  answer("-version", "Cdrecord-ProDVD-ProBurn-Clone 3.02a09 (x86_64-pc-linux-gnu) Copyright\n");
  answer("-help",
         "Usage: cdrecord [options] track1...trackn\n"
         "\tgracetime=#\tset the grace time before starting to write to #.\n");
  EXPECT_EQ(messageOf([&] { discovery.probeCdrecord(*cfg); }), "");
  EXPECT_EQ(textOf(cfg->cdrecordVersion), "Cdrecord-ProDVD-ProBurn-Clone 3.02a09");
  EXPECT_TRUE(cfg->isDefault(key::gracetime));
  // Finding "gracetime=" in the help text makes the discovery set the value 2, and the setting
  // then no longer counts as a default.
  discovery.probeGracetime(*cfg);
  EXPECT_EQ(cfg->getActiveInt(key::gracetime), 2);
  EXPECT_FALSE(cfg->isDefault(key::gracetime));

  // Empty output is reported as a tool that cannot be run, even with status 0. A bad status counts
  // although the line holds a version. A single word has no version after the name.
  const struct {
    const char* output;
    int status;
    const char* message;
  } failures[] = {
      {"", 0, "can't run cdrecord"},
      {"Cdrecord 2.0\n", 1, "error running cdrecord -version"},
      {"Cdrecord\n", 0, "can't get version of cdrecord"},
  };
  for (const auto& c : failures) {
    answer("-version", c.output, c.status);
    EXPECT_EQ(messageOf([&] { discovery.probeCdrecord(*cfg); }), c.message);
  }
}

// Lines that mention .mkisofsrc are remarks on the tool's own settings and are passed over in the
// search for the version. Output made up of such remarks alone therefore means that the version is
// missing, which is a different failure from a tool that prints nothing.
TEST_F(ToolDiscoveryTest, MkisofsProbe) {
  const struct {
    const char* body;
    const char* message;
    const char* version;
  } cases[] = {
      {"echo 'mkisofs: Warning: /root/.mkisofsrc: unknown option'\n"
       "echo 'Warning: .mkisofsrc ignored'\necho 'mkisofs 2.01 (i686-pc-linux-gnu)'",
       "", "mkisofs 2.01"},
      {"true", "Cannot run mkisofs", nullptr},
      {"echo 'mkisofs 2.01'; exit 1", "Error running mkisofs -version", nullptr},
      {"echo 'mkisofs'", "Cannot get the version of mkisofs", nullptr},
      {"echo 'only .mkisofsrc remarks'", "Cannot get the version of mkisofs", nullptr},
  };
  for (const auto& c : cases) {
    cfg->setActiveValue(key::mkisofsPath, scratch.script("mkisofs", c.body).c_str());
    EXPECT_EQ(messageOf([&] { discovery.probeMkisofs(*cfg); }), c.message) << c.body;
    // The failing cases have a null version, and nothing is checked about the stored version for
    // them.
    if (c.version) {
      EXPECT_EQ(textOf(cfg->mkisofsVersion), c.version);
    }
  }
  // A program that does not exist is reported in the same words as one that runs and prints
  // nothing.
  cfg->setActiveValue(key::mkisofsPath, scratch.file("missing-mkisofs").c_str());
  EXPECT_EQ(messageOf([&] { discovery.probeMkisofs(*cfg); }), "Cannot run mkisofs");
}

TEST_F(ToolDiscoveryTest, AudioToolProbes) {
  cfg->setActiveValue(key::mpg123Path, scratch
                                           .script("mpg123",
                                                   "echo 'High Performance MPEG 1.0/2.0/2.5 Audio "
                                                   "Player'\necho 'Version 1.31.2 (2023/01/11)'")
                                           .c_str());
  // The program's own name is dropped from the front and the text is cut at the colon, which
  // leaves "from vorbis-tools 1.4.2".
  cfg->setActiveValue(key::ogg123Path, scratch
                                           .script("ogg123",
                                                   "echo 'ogg123 from vorbis-tools "
                                                   "1.4.2: a player'")
                                           .c_str());
  // Both lines carry the same number, so this case does not show which of the two was read. The
  // next test gives sox one form at a time.
  cfg->setActiveValue(key::soxPath, scratch
                                        .script("sox",
                                                "echo 'sox:      SoX v14.4.2'\n"
                                                "echo 'sox: Version 14.4.2'")
                                        .c_str());
  EXPECT_EQ(messageOf([&] { discovery.probeMpg123(*cfg); }), "");
  EXPECT_EQ(messageOf([&] { discovery.probeOgg123(*cfg); }), "");
  EXPECT_EQ(messageOf([&] { discovery.probeSox(*cfg); }), "");
  EXPECT_EQ(textOf(cfg->mpg123Version), "1.31.2");
  EXPECT_EQ(textOf(cfg->ogg123Version), "from vorbis-tools 1.4.2");
  EXPECT_EQ(textOf(cfg->soxVersion), "14.4.2");

  // This tool exits with status 0 but prints nothing, which each of the three probes must treat as
  // a tool that cannot be run. The messages name the configured path, so the user sees which
  // setting to correct.
  std::string silent = scratch.script("silent", "true");
  cfg->setActiveValue(key::mpg123Path, silent.c_str());
  cfg->setActiveValue(key::ogg123Path, silent.c_str());
  cfg->setActiveValue(key::soxPath, silent.c_str());
  std::string hint;
  EXPECT_EQ(messageOf([&] { discovery.probeMpg123(*cfg); }), "cannot run mpg123 (" + silent + ")");
  EXPECT_EQ(messageOf([&] { discovery.probeOgg123(*cfg); }, "", &hint),
            "Cannot run ogg123 (" + silent + ")");
  EXPECT_NE(hint.find("install the vorbis-tools and/or adjust <b>ogg123Path</b>"),
            std::string::npos);
  EXPECT_EQ(messageOf([&] { discovery.probeSox(*cfg); }, "", &hint),
            "Cannot run sox (" + silent + ")");
  EXPECT_NE(hint.find("<li>set <b>audioCDSupport=off</b> in "), std::string::npos);
}

// The version lines the Debian packages of the audio tools print today, beside the old forms.
TEST_F(ToolDiscoveryTest, AudioToolProbesReadTheVersionsDebianToolsPrint) {
  // In the first case the number follows a lower-case "version" after a tab and ends at the
  // semicolon. The "1.0/2.0/2.5" in the banner and the "--version" in the help line must not be
  // taken for it. In the second the letter belongs to the version, which ends at the blank:
  // "0.59r".
  const struct {
    const char* body;
    const char* version;
  } mpg123Cases[] = {
      {"echo 'High Performance MPEG 1.0/2.0/2.5 Audio Player for Layers 1, 2 and 3'\n"
       "printf '\\tversion 1.31.2; written and copyright by Michael Hipp and others\\n'\n"
       "echo '   -?    this help                      --version  print name + version'",
       "1.31.2"},
      {"echo 'Version 0.59r (1999/Jun/15)'", "0.59r"},
  };
  for (const auto& c : mpg123Cases) {
    cfg->setActiveValue(key::mpg123Path, scratch.script("mpg123", c.body).c_str());
    EXPECT_EQ(messageOf([&] { discovery.probeMpg123(*cfg); }), "") << c.body;
    EXPECT_EQ(textOf(cfg->mpg123Version), c.version) << c.body;
  }
  // The number is found after "SoX v" as well as after "Version", and the "v" is not part of the
  // result.
  const struct {
    const char* line;
    const char* version;
  } soxCases[] = {
      {"sox:      SoX v14.4.2", "14.4.2"},
      {"sox: Version 12.17.9", "12.17.9"},
  };
  for (const auto& c : soxCases) {
    cfg->setActiveValue(key::soxPath,
                        scratch.script("sox", std::string("echo '") + c.line + "'").c_str());
    EXPECT_EQ(messageOf([&] { discovery.probeSox(*cfg); }), "") << c.line;
    EXPECT_EQ(textOf(cfg->soxVersion), c.version) << c.line;
  }
}

TEST_F(ToolDiscoveryTest, RunAsRootCheckAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the tool to root";
  std::string program = scratch.script("tool", "true");
  EXPECT_EQ(messageOf([&] { discovery.checkRunAsRoot(*cfg, scratch.file("none").c_str()); }),
            "Cannot find " + scratch.file("none") + ".");
  // With user id 0 configured the tool passes before the test has given it any special owner or
  // mode, since it would run as root in any case.
  cfg->uid = 0;
  EXPECT_EQ(messageOf([&] { discovery.checkRunAsRoot(*cfg, program.c_str()); }), "");

  // From here on the configured user is not the owner of the tool, so the group and other execute
  // bits decide whether it can be started.
  cfg->uid = 4242;
  cfg->gid = 4343;
  struct Case {
    gid_t group;
    mode_t mode;
    bool passes;
    const char* hintPart;
  };
  // Mode 04710 lets the owner and the group start the tool, so it passes for group 4343 and fails
  // for 4444. With 04711 others may start it too and the group no longer matters. Mode 0755 can be
  // started but has no set-user-id bit, so it would not run as root.
  const Case cases[] = {
      {4343, 04710, true, ""},
      {4444, 04710, false, "<li>set <b>group="},
      {4444, 04711, true, ""},
      {4343, 0755, false, "chmod 4750"},
  };
  for (const Case& c : cases) {
    // The owner is changed before the mode, because Linux clears the set-user-id bit of an
    // executable when chown is called on it.
    ASSERT_EQ(chown(program.c_str(), 0, c.group), 0);
    ASSERT_EQ(chmod(program.c_str(), c.mode), 0);
    std::string hint;
    std::string message =
        messageOf([&] { discovery.checkRunAsRoot(*cfg, program.c_str()); }, "", &hint);
    EXPECT_EQ(message, c.passes ? "" : "Cannot run " + program + " as root.") << std::oct << c.mode;
    // The passing cases have an empty hint part, which is found in every string, so this line
    // tests the hint of the failing cases only.
    EXPECT_NE(hint.find(c.hintPart), std::string::npos) << hint;
  }
}

TEST_F(ToolDiscoveryTest, ResolverAppendsDummyInSimulationAndPrefersThePrivateCopy) {
  cfg->uid = 0;
  std::string real = scratch.script("cdrecord", "true");
  std::string dummy = scratch.script("cdrecord-dummy", "true");
  std::string mkisofs = scratch.script("mkisofs", "true");
  cfg->setActiveValue(key::cdrecordPath, real.c_str());
  cfg->setActiveValue(key::mkisofsPath, mkisofs.c_str());
  cfg->set("simulation", "on");
  // In simulation the cdrecord path gets "-dummy" added and names the second script, while the
  // mkisofs path stays as configured.
  discovery.resolveTool(*cfg, key::cdrecordPath);
  discovery.resolveTool(*cfg, key::mkisofsPath);
  EXPECT_STREQ(cfg->getActiveValue(key::cdrecordPath).cString(), dummy.c_str());
  EXPECT_STREQ(cfg->getActiveValue(key::mkisofsPath).cString(), mkisofs.c_str());
  EXPECT_FALSE(cfg->isDefault(key::cdrecordPath));
  // The active value already ends in "-dummy" after the first call. Adding it again would name a
  // file that does not exist.
  discovery.resolveTool(*cfg, key::cdrecordPath);  // no second "-dummy"
  EXPECT_STREQ(cfg->getActiveValue(key::cdrecordPath).cString(), dummy.c_str());

  // The calls above ran without a private directory and so kept the configured place. The two
  // levels are made one after the other, because mkdir does not create missing parents.
  mkdir(scratch.file("home").c_str(), 0700);
  mkdir(scratch.file("home/bin").c_str(), 0700);
  scratch.script("home/bin/cdrecord-dummy", "true");
  // The copy is looked up under the last part of the current path, "cdrecord-dummy", and wins over
  // the script of the same name in the scratch directory.
  discovery.resolveTool(*cfg, key::cdrecordPath);
  EXPECT_STREQ(cfg->getActiveValue(key::cdrecordPath).cString(),
               scratch.file("home/bin/cdrecord-dummy").c_str());
}

TEST_F(ToolDiscoveryTest, ToolCopyIsSetUserIdAndTakesUnusualPathsLiterallyAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a set-user-id copy owned by root";
  // A shell given these paths unquoted would split them at the blank and the semicolon and run the
  // touch commands, leaving the files INJECTED or INJECTED2 behind. The copy has to treat the
  // whole text as one file name.
  std::string odd = scratch.path() + "/odd dir;touch INJECTED";
  ASSERT_EQ(mkdir(odd.c_str(), 0700), 0);
  std::string tool = odd + "/cdr $(touch INJECTED2)";
  scratch.write("odd dir;touch INJECTED/cdr $(touch INJECTED2)", "#!/bin/sh\necho copied\n");
  cfg->setActiveValue(key::cdrecordPath, tool.c_str());
  cfg->gid = 4343;
  discovery.installToolCopy(*cfg, key::cdrecordPath);

  std::string copy = scratch.file("home/bin/cdr $(touch INJECTED2)");
  struct stat info;
  ASSERT_EQ(stat(copy.c_str(), &info), 0);
  // The set-user-id bit and owner 0 make the copy run as root. Only root and the configured group
  // 4343 may start it; others have no rights on it at all.
  EXPECT_EQ(info.st_mode & 07777, 04710u);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_gid, 4343u);
  EXPECT_EQ(readFile(copy), "#!/bin/sh\necho copied\n");
  ASSERT_EQ(stat(scratch.file("home/bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  // The names are relative, so they are looked for in the current directory of the test, where a
  // touch started from here would have created them.
  EXPECT_NE(access("INJECTED", F_OK), 0);
  EXPECT_NE(access("INJECTED2", F_OK), 0);

  // A copy is made afresh; a missing tool or a directory gives none.
  scratch.write("odd dir;touch INJECTED/cdr $(touch INJECTED2)", "#!/bin/sh\necho newer\n");
  discovery.installToolCopy(*cfg, key::cdrecordPath);
  EXPECT_EQ(readFile(copy), "#!/bin/sh\necho newer\n");
  // The call is not wrapped in messageOf, so a missing tool has to be passed over quietly: an
  // exception would fail the test.
  cfg->setActiveValue(key::mkisofsPath, scratch.file("no-such-mkisofs").c_str());
  discovery.installToolCopy(*cfg, key::mkisofsPath);
  EXPECT_NE(access(scratch.file("home/bin/no-such-mkisofs").c_str(), F_OK), 0);
}

TEST_F(ToolDiscoveryTest, RawDeviceCheck) {
  cfg->set("CDwriters", "1,1,0");
  // Setting the writer list creates the entry for writer 0; its raw device can then be replaced by
  // a path in the scratch directory, so the test does not depend on the drives of the machine.
  replaceText(cfg->writerRawDevices[0], scratch.file("scd9").c_str());
  std::string hint;
  EXPECT_EQ(messageOf([&] { discovery.checkRawDevices(*cfg); }),
            "The raw device " + scratch.file("scd9") + " does not exist!");
  // An empty ordinary file is enough to satisfy the check, so what counts here is that the path
  // exists.
  scratch.write("scd9", "");
  EXPECT_EQ(messageOf([&] { discovery.checkRawDevices(*cfg); }), "");
  replaceText(cfg->writerRawDevices[0], scratch.file("gone").c_str());
  cfg->set("simulation", "on");
  EXPECT_EQ(messageOf([&] { discovery.checkRawDevices(*cfg); }), "");  // skipped in simulation
}

// The drive simulator is built next to this test program.
std::string simulatorPath() {
  char self[4096];
  // readlink does not end its result with a zero byte, so the string below is built from the
  // returned length.
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  // The empty result makes the access check in the test fail, which then reports that no simulator
  // was found.
  if (length <= 0) return "";
  std::string path(self, length);
  return path.substr(0, path.rfind('/')) + "/cdrecord-dummy";
}

TEST_F(ToolDiscoveryTest, FindsTheSimulatedDrives) {
  std::string simulator = simulatorPath();
  ASSERT_EQ(access(simulator.c_str(), X_OK), 0)
      << "no drive simulator at " << simulator << " (the build makes it)";
  // The simulator runs as a child process and inherits this variable, so it has to be set before
  // the first probe.
  setenv("EMBERD_SIM_DIR", scratch.file("drives").c_str(), 1);
  cfg->setActiveValue(key::cdrecordPath, simulator.c_str());
  EXPECT_EQ(messageOf([&] { discovery.probeCdrecord(*cfg); }), "");
  discovery.probeGracetime(*cfg);
  EXPECT_EQ(messageOf([&] { discovery.scanDevices(*cfg); }), "");
  // The scan leaves each writer without a type, so the inquiries can follow only after it has
  // filled in the writer count.
  for (int w = 0; w < cfg->nWriters; ++w) {
    EXPECT_EQ(messageOf([&] { discovery.inquireWriter(*cfg, w); }), "");
  }
  // The variable is removed before the assertions below, since a failed ASSERT leaves the test at
  // once and would keep it set for the tests that follow.
  unsetenv("EMBERD_SIM_DIR");
  EXPECT_EQ(textOf(cfg->cdrecordVersion), "Cdrecord-Sim 3.02");
  EXPECT_EQ(cfg->getActiveInt(key::gracetime), 2);
  ASSERT_EQ(cfg->nCDROMs, 1);
  ASSERT_EQ(cfg->nWriters, 1);
  EXPECT_EQ(textOf(cfg->CDROMs[0]), "0,0,0");
  EXPECT_EQ(textOf(cfg->CDwriters[0]), "1,0,0");
  // The reader at 0,0,0 takes /dev/scd0, so the writer gets the next number of the shared count.
  EXPECT_EQ(textOf(cfg->writerRawDevices[0]), "/dev/scd1");
  EXPECT_EQ(textOf(cfg->writerNames[0]), "SIMDRV DVD+RW/CD-RW 1.00");
  EXPECT_TRUE(cfg->writerIsDVDplusRW[0]);
}

}  // namespace
}  // namespace emberd
