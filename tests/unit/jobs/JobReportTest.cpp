// The report of a finished job and what its copies' records keep in the history line: the
// writer, medium, write and verification of each copy, read back the same and read from a
// line written before they were kept.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "jobs/JobReport.h"
#include "jobs/JobSnapshotJson.h"

namespace emberd {
namespace {

using nlohmann::json;

// One finished job with a good and a bad copy feeds two conversions: to a history line and back,
// and to the report, which is parsed again to look at its values. The test of an older line chains
// them, from literal text to a JobSnapshot and on to the report. Values that are not known are
// empty strings or -1 in the snapshot and become null or a word of their own in the report.
JobSnapshot finishedJob() {
  JobSnapshot job;
  job.id = 7;
  job.kind = "dvd";
  // The account is empty, so the report's owner has to come from the user, "anna".
  job.owner = JobOwner{"", "anna", "192.0.2.1"};
  job.submitted = 1000;
  job.ended = 1100;
  job.state = JobState::kFailed;
  job.copiesTotal = 2;
  job.copiesDone = 1;
  job.result = "failed";
  job.message = "1 verify errors";
  // 64 characters, the length of a SHA-256 in hex. A different letter for the manifest and each
  // image makes a mix-up show.
  job.manifestSha256 = std::string(64, 'm');
  CopySnapshot good;
  good.number = 1;
  good.writer = 0;
  good.result = "ok";
  good.bytes = 2770000;
  good.started = 1010;
  good.ended = 1050;
  good.writerName = "SIMDRV DVD+RW SIM";
  good.medium = "DVD+RW";
  // More than 32 bits can hold, so the value must pass through the line and back as a 64-bit
  // number.
  good.capacityBytes = 4700372992;
  good.oneXRate = 1385000;
  good.speed = 4;
  // The rate rests on this second and not on the 40 between started and ended: 2770000 / 1 =
  // 2770000 bytes a second, and 2770000 / 1385000 gives 2.0 for rate_x.
  good.writeSeconds = 1;
  good.verification = "verified";
  good.imageSha256 = std::string(64, 'a');
  good.imageBytes = 2771200;
  // Starts as a copy of `good`, so times, medium and sizes are the same and just the fields set
  // below differ.
  CopySnapshot bad = good;
  bad.number = 2;
  bad.writer = 1;
  bad.result = "failed";
  bad.verification = "differs";
  bad.differenceCount = 2;
  bad.differences = {"a.txt", "b/c.txt"};
  bad.imageSha256 = std::string(64, 'b');
  job.copies = {good, bad};
  return job;
}

TEST(JobReportTest, CopyRecordsKeepTheirFindingsInTheHistoryLine) {
  const JobSnapshot job = finishedJob();
  const std::optional<JobSnapshot> read = jobFromJsonLine(jobToJsonLine(job));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->manifestSha256, job.manifestSha256);
  ASSERT_EQ(read->copies.size(), 2u);
  // The second copy is checked because it is the one with a list of differences.
  const CopySnapshot& copy = read->copies[1];
  EXPECT_EQ(copy.writerName, "SIMDRV DVD+RW SIM");
  EXPECT_EQ(copy.medium, "DVD+RW");
  EXPECT_EQ(copy.capacityBytes, 4700372992);
  EXPECT_EQ(copy.oneXRate, 1385000);
  EXPECT_EQ(copy.speed, 4);
  EXPECT_EQ(copy.writeSeconds, 1);
  EXPECT_EQ(copy.verification, "differs");
  EXPECT_EQ(copy.differenceCount, 2);
  EXPECT_EQ(copy.differences, (std::vector<std::string>{"a.txt", "b/c.txt"}));
  EXPECT_EQ(copy.imageSha256, std::string(64, 'b'));
  EXPECT_EQ(copy.imageBytes, 2771200);
}

TEST(JobReportTest, AnOlderLineReadsWithNothingKnownOfItsCopies) {
  // The adjacent literals join into one line without a line feed. Keys it lacks must leave the
  // defaults in place instead of making the reading fail.
  const std::string older =
      R"({"id":3,"kind":"data","account":"","user":"bob","peer":"192.0.2.9","submitted":5,)"
      R"("ended":9,"state":"done","copies_total":1,"copies_done":1,"copies":[{"number":1,)"
      R"("writer":0,"state":"done","result":"ok","reason":"","message":"cdrecord success",)"
      R"("bytes":10,"started":6,"ended":8}],"result":"ok","reason":"","message":"cdrecord )"
      R"(success","explanation":"","cancelled_by":"","bytes":10})";
  const std::optional<JobSnapshot> read = jobFromJsonLine(older);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->manifestSha256, "");
  ASSERT_EQ(read->copies.size(), 1u);
  EXPECT_EQ(read->copies[0].verification, "");
  // -1 stands for unknown, which keeps it apart from a real 0.
  EXPECT_EQ(read->copies[0].capacityBytes, -1);
  EXPECT_EQ(read->copies[0].writeSeconds, -1);
  const json report = json::parse(jobReportJson(*read));
  EXPECT_EQ(report["copies"][0]["verification"], "not_verified");
  // The copy has 10 bytes but no write time. Dividing by the -1 would give a rate of -10, so the
  // unknown has to be caught first.
  EXPECT_TRUE(report["copies"][0]["rate"].is_null());
  EXPECT_TRUE(report["copies"][0]["image_sha256"].is_null());
  EXPECT_TRUE(report["manifest_sha256"].is_null());
}

TEST(JobReportTest, TheReportTellsEachCopyWithItsRateAgainstTheMediumsOneX) {
  const json report = json::parse(jobReportJson(finishedJob()));
  EXPECT_EQ(report["id"], 7);
  EXPECT_EQ(report["owner"], "anna");
  EXPECT_EQ(report["manifest_sha256"], std::string(64, 'm'));
  ASSERT_EQ(report["copies"].size(), 2u);
  const json& good = report["copies"][0];
  EXPECT_EQ(good["copy"], 1);
  // The job's total, repeated in the entry of the copy.
  EXPECT_EQ(good["copies"], 2);
  EXPECT_EQ(good["writer"], 1) << "writers count from 1";
  EXPECT_EQ(good["writer_name"], "SIMDRV DVD+RW SIM");
  EXPECT_EQ(good["speed"], 4);
  EXPECT_EQ(good["rate"], 2770000.0);
  // Exact comparison of floating-point values works here because the quotients are whole numbers.
  EXPECT_EQ(good["rate_x"], 2.0);
  EXPECT_EQ(good["verification"], "verified");
  const json& bad = report["copies"][1];
  EXPECT_EQ(bad["writer"], 2);
  EXPECT_EQ(bad["verification"], "differs");
  EXPECT_EQ(bad["difference_count"], 2);
  EXPECT_EQ(bad["differences"], json::array({"a.txt", "b/c.txt"}));
  EXPECT_EQ(bad["image_sha256"], std::string(64, 'b'));
}

}  // namespace
}  // namespace emberd
