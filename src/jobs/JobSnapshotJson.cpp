// Writing a finished job as a line of JSON and reading it back.
#include "jobs/JobSnapshotJson.h"

#include <nlohmann/json.hpp>

namespace emberd {

namespace {

using nlohmann::json;

/// The state of a job or copy from its name; `fallback` for a name of no state.
JobState stateNamed(const std::string& name, JobState fallback) {
  // Walks the enum by number from kQueued to kCancelled and compares each name, so it relies on
  // the states being contiguous and on those two staying first and last. A state placed after
  // kCancelled would be written but not recognised here.
  for (int state = static_cast<int>(JobState::kQueued);
       state <= static_cast<int>(JobState::kCancelled); ++state) {
    if (name == jobStateName(static_cast<JobState>(state))) return static_cast<JobState>(state);
  }
  // Both callers pass kFailed, which counts as ended: a line whose state is "paused", say, comes
  // back as a failed job or copy instead of one that seems to be still running.
  return fallback;
}

// The keys must match those copyFromJson and detailsFromJson look up. The first nine, up to
// "ended", are required on reading, so renaming one makes lines already written unreadable; the
// others fall back to defaults. The state goes out by name, so renumbering the enum does not
// change what old lines mean.
json copyToJson(const CopySnapshot& copy) {
  return json{{"number", copy.number},
              {"writer", copy.writer},
              {"state", jobStateName(copy.state)},
              {"result", copy.result},
              {"reason", copy.reason},
              {"message", copy.message},
              {"bytes", copy.bytes},
              {"started", copy.started},
              {"ended", copy.ended},
              {"writer_name", copy.writerName},
              {"medium", copy.medium},
              {"capacity_bytes", copy.capacityBytes},
              {"one_x_rate", copy.oneXRate},
              {"speed", copy.speed},
              {"write_seconds", copy.writeSeconds},
              {"verification", copy.verification},
              {"difference_count", copy.differenceCount},
              {"differences", copy.differences},
              {"image_sha256", copy.imageSha256},
              {"image_bytes", copy.imageBytes}};
}

/// The fields of a copy's report; a line written before they were recorded has none of them.
void detailsFromJson(const json& object, CopyDetails& details) {
  // value() supplies the default only when the key is missing. A key that is present with a value
  // of the wrong type still throws, and jobFromJsonLine then rejects the whole line.
  details.writerName = object.value("writer_name", std::string());
  details.medium = object.value("medium", std::string());
  // -1 keeps "not recorded" apart from a recorded 0; the image size, the 1x rate and the write
  // time do the same, while speed and difference count fall back to 0.
  details.capacityBytes = object.value("capacity_bytes", std::int64_t{-1});
  details.oneXRate = object.value("one_x_rate", -1.0);
  details.speed = object.value("speed", 0);
  details.writeSeconds = object.value("write_seconds", -1.0);
  details.verification = object.value("verification", std::string());
  details.differenceCount = object.value("difference_count", 0);
  details.differences = object.value("differences", std::vector<std::string>());
  details.imageSha256 = object.value("image_sha256", std::string());
  details.imageBytes = object.value("image_bytes", std::int64_t{-1});
}

CopySnapshot copyFromJson(const json& object) {
  CopySnapshot copy;
  // at() throws for a missing key and get() for a wrong type. Nothing is caught here, so one
  // damaged copy makes jobFromJsonLine drop the entire job, not just that copy.
  copy.number = object.at("number").get<int>();
  copy.writer = object.at("writer").get<int>();
  copy.state = stateNamed(object.at("state").get<std::string>(), JobState::kFailed);
  copy.result = object.at("result").get<std::string>();
  copy.reason = object.at("reason").get<std::string>();
  copy.message = object.at("message").get<std::string>();
  copy.bytes = object.at("bytes").get<std::int64_t>();
  copy.started = object.at("started").get<time_t>();
  copy.ended = object.at("ended").get<time_t>();
  detailsFromJson(object, copy);
  return copy;
}

/// The flags and numbers of the options, by their names in the JSON form.
struct OptionField {
  const char* name;
  // The pointer selects an int member, so flags travel as numbers, not as JSON true or false.
  // Options of another type cannot go in the table and are handled one by one in optionsToJson and
  // optionsFromJson.
  int JobOptions::*field;
};

// One table drives both directions, so a new row is written and read without further code.
// Renaming a key raises no error on old lines: the option silently takes its default.
constexpr OptionField kOptionFields[] = {
    {"protocol", &JobOptions::protocol},
    {"blank_toc", &JobOptions::blankTOC},
    {"burn_offline", &JobOptions::burnOffline},
    {"close_cd", &JobOptions::closeCD},
    {"copies", &JobOptions::copies},
    {"dao", &JobOptions::DAO},
    {"defect_management", &JobOptions::defectManagement},
    {"dvd_video", &JobOptions::DVDVideo},
    {"format", &JobOptions::format},
    {"hfs", &JobOptions::HFS},
    {"hide_contents", &JobOptions::hideContents},
    {"joliet", &JobOptions::Joliet},
    {"laser_off", &JobOptions::laserOff},
    {"manifest", &JobOptions::manifest},
    {"medium", &JobOptions::medium},
    {"overburn", &JobOptions::overburn},
    {"rock_ridge", &JobOptions::RockRidge},
    {"speed", &JobOptions::speed},
    {"spread_copies", &JobOptions::spreadCopies},
    {"verify", &JobOptions::verify},
    {"warn_if_not_empty", &JobOptions::warnIfNotEmpty},
};

json optionsToJson(const JobOptions& options) {
  json object = json::object();
  for (const OptionField& option : kOptionFields) object[option.name] = options.*option.field;
  // An unset option leaves its key out altogether, and the reader tests for the key; that way an
  // unset priority stays distinct from a priority of 0.
  if (options.priority) object["priority"] = *options.priority;
  if (options.volumeID) object["volume_id"] = options.volumeID->cString();
  if (options.bootImage) object["boot_image"] = options.bootImage->cString();
  return object;
}

/// The options of a line; a field the line lacks keeps its default.
JobOptions optionsFromJson(const json& object) {
  JobOptions options;
  for (const OptionField& option : kOptionFields) {
    // The field's current value, still the default of a new JobOptions, serves as the fallback.
    // With "copies" missing the default stays; with "copies": 3 the field becomes 3.
    options.*option.field = object.value(option.name, options.*option.field);
  }
  if (object.contains("priority")) options.priority = object.at("priority").get<int>();
  if (object.contains("volume_id")) {
    options.volumeID.emplace(object.at("volume_id").get<std::string>().c_str());
  }
  if (object.contains("boot_image")) {
    options.bootImage.emplace(object.at("boot_image").get<std::string>().c_str());
  }
  return options;
}

}  // namespace

// Builds the whole object in memory, then dumps it with indent -1, which puts no line breaks
// between elements. JSON escapes a line feed inside a string, so even a message of two lines stays
// on one line of output.
std::string jobToJsonLine(const JobSnapshot& job) {
  // Starts as an explicit array, so a job without copies is written with [] and not null.
  json copies = json::array();
  for (const CopySnapshot& copy : job.copies) copies.push_back(copyToJson(copy));
  json object{
      {"id", job.id},
      {"kind", job.kind},
      {"account", job.owner.account},
      {"user", job.owner.user},
      {"peer", job.owner.peer},
      {"submitted", job.submitted},
      {"ended", job.ended},
      {"state", jobStateName(job.state)},
      {"copies_total", job.copiesTotal},
      {"copies_done", job.copiesDone},
      {"copies", copies},
      {"result", job.result},
      {"reason", job.reason},
      {"message", job.message},
      {"explanation", job.explanation},
      {"cancelled_by", job.cancelledBy},
      {"bytes", job.bytes},
      {"manifest_sha256", job.manifestSha256},
  };
  // Session user, session id and options stand or fall together: with an empty session id none of
  // them is written, and the job read back has empty session strings and the options a new
  // JobSnapshot starts with.
  if (!job.sessionID.empty()) {
    object["session_user"] = job.sessionUser;
    object["session_id"] = job.sessionID;
    object["options"] = optionsToJson(job.options);
  }
  // Names that are not UTF-8 are written with replacement characters instead of failing.
  return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<JobSnapshot> jobFromJsonLine(const std::string& line) {
  try {
    // A line cut short is not complete JSON, so parse() throws here before any field is read.
    const json object = json::parse(line);
    JobSnapshot job;
    job.id = object.at("id").get<int>();
    job.kind = object.at("kind").get<std::string>();
    job.owner.account = object.at("account").get<std::string>();
    job.owner.user = object.at("user").get<std::string>();
    job.owner.peer = object.at("peer").get<std::string>();
    job.submitted = object.at("submitted").get<time_t>();
    job.ended = object.at("ended").get<time_t>();
    job.state = stateNamed(object.at("state").get<std::string>(), JobState::kFailed);
    job.copiesTotal = object.at("copies_total").get<int>();
    // The two counts are taken as written and are not compared with the length of the copies array
    // read next.
    job.copiesDone = object.at("copies_done").get<int>();
    for (const json& copy : object.at("copies")) job.copies.push_back(copyFromJson(copy));
    job.result = object.at("result").get<std::string>();
    job.reason = object.at("reason").get<std::string>();
    job.message = object.at("message").get<std::string>();
    // Optional, unlike its neighbours read with at(): a line without this key is still accepted,
    // with an empty text. The same goes for the manifest checksum below.
    job.explanation = object.value("explanation", std::string());
    job.cancelledBy = object.at("cancelled_by").get<std::string>();
    job.bytes = object.at("bytes").get<std::int64_t>();
    job.manifestSha256 = object.value("manifest_sha256", std::string());
    // Lines written before sessions were kept with their jobs have none.
    job.sessionUser = object.value("session_user", std::string());
    job.sessionID = object.value("session_id", std::string());
    if (object.contains("options")) job.options = optionsFromJson(object.at("options"));
    // Well-formed JSON is not enough: a record with id 0 or a negative id is refused as well.
    if (job.id <= 0) return std::nullopt;
    return job;
  } catch (const json::exception&) {
    // Covers syntax errors, missing keys and wrong types alike, since the library derives them all
    // from json::exception. Other exceptions, such as running out of memory, pass on to the
    // caller.
    return std::nullopt;
  }
}

}  // namespace emberd
