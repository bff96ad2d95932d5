// The use of an account counted from its jobs (which copies are discs used, the day and the
// month, the jobs still running) and the quota refusals with their numbers.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "daemon/AccountQuota.h"
#include "daemon/HistoryAccountUse.h"
#include "support/ThrownMessage.h"

namespace emberd {
namespace {

// Builds job snapshots by hand around a fixed noon and has HistoryAccountUse count the discs of
// each account from them; separately, it gives AccountQuota a set of limits and a use and compares
// the refusals word for word. The tests hand in the present time together with the recorded and
// the running jobs, so the expected counts do not depend on the day they run. The count of
// refusals is shared by the AccountQuota objects, so it is compared with its value at the start.
constexpr time_t kHour = 60 * 60;

/// Noon of the 15th of a month in local time: a day and a month with room on both sides.
time_t midMonthNoon() {
  struct tm parts {};
  parts.tm_year = 126;  // 2026
  // Months count from 0, so 5 is June; the years above count from 1900.
  parts.tm_mon = 5;
  parts.tm_mday = 15;
  parts.tm_hour = 12;
  // Lets mktime find out whether summer time applies; a 0 would move noon by an hour where it
  // does.
  parts.tm_isdst = -1;
  return mktime(&parts);
}

struct CopyEnd {
  const char* result;  // "" for a copy still running
  std::int64_t bytes;
};

JobSnapshot job(int id, const std::string& account, time_t ended, std::vector<CopyEnd> copies,
                const std::string& kind = "data") {
  JobSnapshot snapshot;
  snapshot.id = id;
  snapshot.kind = kind;
  snapshot.owner = JobOwner{account, "user", "192.0.2.1"};
  snapshot.ended = ended;
  snapshot.copiesTotal = static_cast<int>(copies.size());
  int number = 0;
  for (const CopyEnd& end : copies) {
    CopySnapshot copy;
    copy.number = ++number;
    copy.result = end.result;
    copy.bytes = end.bytes;
    // An empty result marks a copy still running, which has no end yet; the finished ones take the
    // end of their job.
    copy.ended = *end.result ? ended : 0;
    snapshot.copies.push_back(copy);
  }
  return snapshot;
}

TEST(HistoryAccountUseTest, ACopyCountsOnlyWhenItsMediumWasWritten) {
  const time_t now = midMonthNoon();
  const HistoryAccountUse use(
      {
          job(1, "anna", now - kHour, {{"ok", 1000}, {"failed", 0}}),  // a failure before writing
          job(2, "anna", now - kHour, {{"failed", 2048}}),             // a medium spoilt
          job(3, "anna", now - kHour, {{"cancelled", 0}}),
          job(4, "anna", now - kHour, {{"cancelled", 4096}}),
          job(5, "anna", now - kHour, {{"ok", 0}}, "blank"),  // blanking uses no disc
          job(6, "bert", now - kHour, {{"ok", 1000}}),
          job(7, "", now - kHour, {{"ok", 1000}}),  // anonymous use
      },
      {}, now);
  // The three are the good copy of job 1, the failed one with 2048 bytes and the cancelled one
  // with 4096. The failed and cancelled copies with 0 bytes used no disc.
  EXPECT_EQ(use.of("anna").discsToday, 3);
  EXPECT_EQ(use.of("bert").discsToday, 1);
  EXPECT_EQ(use.of("").discsToday, 1);
  // An account without jobs has a use of 0 and is no error.
  EXPECT_EQ(use.of("carl").discsThisMonth, 0);
}

// Counted back from noon on 15 June, 13 hours give 23:00 on the 14th, 11 hours give 01:00 on the
// 15th and 20 days give 26 May. So the day holds the two copies of job 3, and the month adds the
// one of job 1.
TEST(HistoryAccountUseTest, TheDayAndTheMonthAreThoseOfLocalTime) {
  const time_t now = midMonthNoon();
  const HistoryAccountUse use(
      {
          job(1, "anna", now - 13 * kHour, {{"ok", 1}}),       // yesterday evening
          job(2, "anna", now - 20 * 24 * kHour, {{"ok", 1}}),  // last month
          job(3, "anna", now - 11 * kHour, {{"ok", 1}, {"ok", 1}}),
      },
      {}, now);
  EXPECT_EQ(use.of("anna").discsToday, 2);
  EXPECT_EQ(use.of("anna").discsThisMonth, 3);
}

TEST(HistoryAccountUseTest, ARunningJobsCopiesStillToComeCountOnceAlsoWhenRecordedAlready) {
  const time_t now = midMonthNoon();
  const JobSnapshot running = job(8, "anna", 0, {{"ok", 1}, {"", 0}, {"", 0}});
  const JobSnapshot recorded = job(9, "anna", now, {{"ok", 1}});
  const HistoryAccountUse use({recorded}, {running, recorded}, now);
  // Job 8 counts 3, its finished copy and the two to come; job 9 is in both lists but adds just 1.
  EXPECT_EQ(use.of("anna").discsToday, 4);
}

TEST(AccountQuotaTest, RefusalsTellTheLimitTheUseAndWhatWasAsked) {
  AccountSettings settings;
  settings.discsPerDay = 10;
  settings.discsPerMonth = 20;
  settings.copiesPerJob = 3;
  const AccountQuota quota(settings, {9, 19});
  const long long before = AccountQuota::refusals();
  // Reaching a limit is allowed: 9 + 1 = 10 for the day and 19 + 1 = 20 for the month.
  EXPECT_NO_THROW(quota.check(1));
  struct Case {
    int asked;
    const char* sentence;
  };
  // Two copies would break both the daily and the monthly limit, and the day is told. Four break
  // the limit of copies a job as well, and that one is told first.
  for (const Case& c : {Case{2, "quota: 10 discs a day, 9 used today, 2 asked"},
                        Case{4, "quota: 3 copies a job, 4 asked"}}) {
    EXPECT_EQ(test_support::messageOf([&] { quota.check(c.asked); }), c.sentence);
  }
  // 0 switches the daily limit off, so the monthly one comes to light: 19 + 2 is more than 20.
  settings.discsPerDay = 0;
  EXPECT_EQ(test_support::messageOf([&] {
              AccountQuota(settings, {9, 19}).checkDiscs(2);
            }),
            "quota: 20 discs a month, 19 used this month, 2 asked");
  settings.discsPerMonth = 1;
  settings.copiesPerJob = 1;
  EXPECT_EQ(test_support::messageOf([&] {
              AccountQuota(settings, {0, 1}).check(1);
            }),
            "quota: 1 disc a month, 1 used this month, 1 asked");
  EXPECT_EQ(test_support::messageOf([&] {
              AccountQuota(settings, {0, 0}).check(2);
            }),
            "quota: 1 copy a job, 2 asked");
  // Two refusals from the loop and three from the single checks; the accepted request at the start
  // added none.
  EXPECT_EQ(AccountQuota::refusals(), before + 5);
  EXPECT_NO_THROW(AccountQuota(AccountSettings(), {1000, 1000}).check(99)) << "0: no limit";
}

}  // namespace
}  // namespace emberd
