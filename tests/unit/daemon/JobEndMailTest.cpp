// Tests of the mail at a job's end: what its subject and first sentence say for a job done,
// failed (with its reason) and cancelled (by whom), its particulars, and its sending through the
// mail program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/Config.h"
#include "daemon/AccountSettingsFile.h"
#include "daemon/JobEndMail.h"
#include "foundation/ScopeGuard.h"
#include "support/SearchPathPrefix.h"
#include "support/StandInMail.h"
#include "support/TemporaryDirectory.h"
#include "support/TestFiles.h"

namespace emberd {
namespace {

using Result = JobEndMail::Result;

// A job of anna's that asked for two copies: done means 2 of 2, any other result 1 of 2. The end
// is 600 seconds after the submission. Reason and cancelledBy stay at their defaults for the tests
// to fill in.
JobEndMail::Facts burn(Result result) {
  JobEndMail::Facts facts;
  facts.id = 12;
  facts.kind = "burn";
  facts.owner = "anna";
  facts.session = "holiday";
  facts.result = result;
  facts.copiesAsked = 2;
  facts.copiesDone = result == Result::done ? 2 : 1;
  facts.submitted = 1799000000;
  facts.ended = 1799000600;
  return facts;
}

// Text without a line feed comes back whole, since find() then gives npos.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(JobEndMailTest, FirstSentenceSaysWhatBecameOfTheJob) {
  struct Case {
    Result result;
    const char* reason;
    const char* cancelledBy;
    const char* subject;
    const char* sentence;
  };
  // The reason is trimmed, starts with a capital and gets a full stop unless it has its own end
  // mark: " the writer found no medium \n" becomes "The writer found no medium.", while "Invalid
  // medium!" stays as it is. An empty reason is said to be missing. The owner, anna, reads "by
  // you", another user is named, and an empty cancelledBy leaves the "by" out.
  const Case cases[] = {
      {Result::done, "", "", "Emberd: your burn job 12 is done", "Your burn job 12 is done."},
      {Result::failed, "Invalid medium!", "", "Emberd: your burn job 12 failed",
       "Your burn job 12 failed. Invalid medium!"},
      {Result::failed, " the writer found no medium \n", "", "Emberd: your burn job 12 failed",
       "Your burn job 12 failed. The writer found no medium."},
      {Result::failed, "", "", "Emberd: your burn job 12 failed",
       "Your burn job 12 failed. The server gave no reason."},
      {Result::cancelled, "", "anna", "Emberd: your burn job 12 was cancelled",
       "Your burn job 12 was cancelled by you."},
      {Result::cancelled, "", "bert", "Emberd: your burn job 12 was cancelled",
       "Your burn job 12 was cancelled by bert."},
      {Result::cancelled, "", "", "Emberd: your burn job 12 was cancelled",
       "Your burn job 12 was cancelled."},
  };
  for (const Case& c : cases) {
    JobEndMail::Facts facts = burn(c.result);
    facts.reason = c.reason;
    facts.cancelledBy = c.cancelledBy;
    const JobEndMail mail(facts);
    EXPECT_EQ(mail.subject(), c.subject) << c.sentence;
    EXPECT_EQ(firstLine(mail.body()), c.sentence);
  }
}

TEST(JobEndMailTest, BodyGivesTheParticularsInUTC) {
  JobEndMail::Facts facts = burn(Result::failed);
  facts.reason = "Invalid medium!";
  // The whole body is compared, so a change to its wording, order or column widths shows up here.
  // 1799000000 is 18:13:20 UTC, and the end 600 seconds later is 18:23:20.
  EXPECT_EQ(JobEndMail(facts).body(),
            "Your burn job 12 failed. Invalid medium!\n\n"
            "Job:       12 (burn)\n"
            "Session:   holiday\n"
            "Copies:    1 of 2 copies written\n"
            "Submitted: 2027-01-03 18:13:20 UTC\n"
            "Ended:     2027-01-03 18:23:20 UTC\n"
            "\nThis mail comes because notify is on for your account.\n");
  // A job without a session has no Session line at all, and a single copy asked for gives "copy"
  // instead of "copies".
  JobEndMail::Facts blank = burn(Result::done);
  blank.kind = "blank";
  blank.session = "";
  blank.copiesAsked = blank.copiesDone = 1;
  const std::string text = JobEndMail(blank).body();
  EXPECT_EQ(text.find("Session:"), std::string::npos) << text;
  EXPECT_NE(text.find("\nCopies:    1 of 1 copy written\n"), std::string::npos) << text;
}

TEST(JobEndMailTest, GoesThroughTheMailProgramToAUsableAddressOnly) {
  test_support::TemporaryDirectory dir{"jobmail"};
  const std::filesystem::path bin = dir.file("bin");
  test_support::writeStandInMail(bin, test_support::MailRecording::lastMessage);
  // Puts the directory of the recording program first in the search path, so that send() runs it
  // and no real mail leaves the machine.
  test_support::SearchPathPrefix mailFirst(bin);
  const JobEndMail mail(burn(Result::done));

  ASSERT_TRUE(mail.send("anna@example.org"));
  // The program writes down its arguments one to a line: the subject, blanks included, must arrive
  // as one argument, with the address last.
  EXPECT_EQ(test_support::readFile(bin / "args"),
            "-s\nEmberd: your burn job 12 is done\nanna@example.org\n");
  EXPECT_EQ(test_support::readFile(bin / "body"), mail.body());

  // The successful send left this file behind; once it is removed, its absence shows that the
  // program did not run again.
  std::filesystem::remove(bin / "args");
  EXPECT_FALSE(mail.send(""));
  // The mail program would take an address that begins with a hyphen for an option, so it must be
  // refused before the program starts.
  EXPECT_FALSE(mail.send("-oQ/tmp"));
  EXPECT_FALSE(std::filesystem::exists(bin / "args")) << "the program never ran";
}

TEST(JobEndMailTest, GoesToTheOwnerOnlyWhenNotifyIsOn) {
  test_support::TemporaryDirectory dir{"jobmail"};
  const std::filesystem::path bin = dir.file("bin");
  test_support::writeStandInMail(bin, test_support::MailRecording::lastMessage);
  test_support::SearchPathPrefix mailFirst(bin);
  const std::string previousAccounts = config.accountsFile ? config.accountsFile->cString() : "";
  // Set up before the path changes, so the former accounts file comes back even when an ASSERT
  // leaves the test early.
  ScopeGuard restore([&] { replaceText(config.accountsFile, previousAccounts.c_str()); });
  replaceText(config.accountsFile, dir.file("accounts").c_str());
  // The third field is the address that the mail goes to. Both users have one, so only the setting
  // below tells them apart.
  test_support::writeFile(dir.file("accounts"),
                          "anna:hash:anna@example.org\nbert:hash:bert@example.org\n");
  AccountSettings notify;
  notify.setAll("notify=on");
  accountSettings.write("anna", notify);

  struct Case {
    const char* owner;
    bool sent;
  };
  // Bert has an address but never turned notify on, "nobody" has no account, and the empty owner
  // names no user: none of them gets mail.
  const Case cases[] = {{"anna", true}, {"bert", false}, {"nobody", false}, {"", false}};
  for (const Case& c : cases) {
    // Clears the record of the round before; remove() does not mind when there is none.
    std::filesystem::remove(bin / "args");
    JobEndMail::Facts facts = burn(Result::done);
    facts.owner = c.owner;
    EXPECT_EQ(JobEndMail(facts).sendToOwnerIfAsked(), c.sent) << c.owner;
    EXPECT_EQ(std::filesystem::exists(bin / "args"), c.sent) << c.owner;
  }
  // The last round of the loop removed the record, so anna's mail is sent once more to check that
  // it goes to the address from her account.
  JobEndMail::Facts facts = burn(Result::done);
  ASSERT_TRUE(JobEndMail(facts).sendToOwnerIfAsked());
  EXPECT_EQ(test_support::readFile(bin / "args"),
            "-s\nEmberd: your burn job 12 is done\nanna@example.org\n");
}

}  // namespace
}  // namespace emberd
